#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KeptoraNative {

// Every rule about the shape and identity of a path string lives here, in
// two sets: the Windows rules the engine's paths were defined with, and the
// POSIX rules used at run time on Linux. Code uses Native() unless it is
// testing the Windows behaviour.
//
// Rules about a path's content ("ends with .tmp", extension look-up) are
// not here: they lower-case under both sets (Ostrel::Text::ToLower).
class PathRules {
 public:
  enum class Kind { Windows, Posix };

  static const PathRules& Windows();
  static const PathRules& Posix();
  static const PathRules& Native() { return Posix(); }

  Kind kind() const { return kind_; }
  bool IsWindows() const { return kind_ == Kind::Windows; }
  wchar_t Separator() const { return IsWindows() ? L'\\' : L'/'; }

  // The components of a path. Windows: a path holding a doubled backslash
  // anywhere starts with its server part ("\\server"), the rest is cut at
  // every backslash; empty pieces are dropped, so "C:\a\\b\" gives "C:",
  // "a", "b". POSIX: an absolute path starts with the component "/", the
  // rest is cut at every "/" and empty pieces are dropped.
  std::vector<std::wstring> Split(std::wstring_view path) const;

  // A child's path: Windows parent + "\" + name; POSIX parent + name when
  // the parent ends with "/", else parent + "/" + name.
  std::wstring Join(std::wstring_view parent, std::wstring_view name) const;

  // Whether two path components name the same thing: Windows compares after
  // per-character lower-casing, POSIX compares exactly.
  bool SameComponent(std::wstring_view a, std::wstring_view b) const;
  // The form in which whole paths are compared: lower-cased under Windows
  // rules, unchanged under POSIX rules.
  std::wstring ComparisonForm(std::wstring_view path) const;

  // Windows: a path that begins with a backslash (\\server\share, \x) is a
  // network path. POSIX paths never are by their spelling; whether a path
  // is remote is asked of the file system.
  bool IsNetworkPathSyntax(std::wstring_view path) const;

  // Collapses the last doubled separator, unless it is at the very start
  // (a leading "\\" of a server part is kept).
  std::wstring NormaliseLastDoubleSeparator(std::wstring_view path) const;

  // The full form of a POSIX path typed by a user: relative to
  // `currentFolder` when it does not start with "/", with empty and "."
  // components dropped, ".." taken back textually (links are not looked
  // at), and no separator at the end unless it is "/" itself. Under
  // Windows rules the path is returned unchanged.
  std::wstring FullForm(std::wstring_view path, std::wstring_view currentFolder) const;

  // `path` lies at or under `folder`: `path` begins with `folder` (in
  // comparison form) and either both are equally long, `folder` ends with a
  // separator, or the next character of `path` is a separator.
  bool IsUnderFolder(std::wstring_view path, std::wstring_view folder) const;
  bool IsUnderAny(std::wstring_view path, const std::vector<std::wstring>& folders) const;

  // The text before the last separator (empty when there is none).
  std::wstring_view FolderPart(std::wstring_view path) const;
  // The text after the last separator (the whole path when there is none).
  std::wstring_view NamePart(std::wstring_view path) const;

 private:
  explicit PathRules(Kind kind) : kind_(kind) {}

  Kind kind_;
};

}  // namespace KeptoraNative
