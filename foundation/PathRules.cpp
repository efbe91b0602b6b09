/*
 * Cuts, joins, compares and normalises path strings under one of two rule sets, each a constant
 * object shared by the whole process. The work is done on the text alone, without asking the file
 * system. The methods pick their behaviour through IsWindows() and Separator(), so callers use the
 * same calls for both sets.
 */
#include "foundation/PathRules.h"

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// Pieces are added to what `out` already holds. Without a further separator, end becomes the
// text's size and start passes it, which ends the loop; "a//b" gives "a" and "b", as the empty
// piece fails end > start.
void AppendPieces(std::wstring_view text, wchar_t separator, std::vector<std::wstring>& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::wstring_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

const PathRules& PathRules::Windows() {
  static const PathRules rules(Kind::Windows);
  return rules;
}

const PathRules& PathRules::Posix() {
  static const PathRules rules(Kind::Posix);
  return rules;
}

std::vector<std::wstring> PathRules::Split(std::wstring_view path) const {
  std::vector<std::wstring> components;
  if (IsWindows()) {
    if (path.find(L"\\\\") != std::wstring_view::npos) {
      // The search starts after the two leading backslashes, so "\\server\share" is cut into
      // "\\server" and "share", while "\\server" alone stays one component.
      size_t cut = path.size() > 2 ? path.find(L'\\', 2) : std::wstring_view::npos;
      if (cut == std::wstring_view::npos) {
        components.emplace_back(path);
        return components;
      }
      components.emplace_back(path.substr(0, cut));
      path = path.substr(cut);
    }
    AppendPieces(path, L'\\', components);
  } else {
    if (!path.empty() && path.front() == L'/') components.emplace_back(L"/");
    AppendPieces(path, L'/', components);
  }
  return components;
}

std::wstring PathRules::Join(std::wstring_view parent, std::wstring_view name) const {
  std::wstring path;
  path.reserve(parent.size() + 1 + name.size());
  path = parent;
  // Windows paths always take the separator (their roots are "C:" or
  // "\\server"); POSIX paths do not double the one of the root "/".
  if (IsWindows() || path.empty() || path.back() != Separator()) path += Separator();
  path += name;
  return path;
}

bool PathRules::SameComponent(std::wstring_view a, std::wstring_view b) const {
  // Folding goes character by character and keeps the length, so unequal lengths can't match; the
  // loop below also relies on this to index both views.
  if (a.size() != b.size()) return false;
  if (!IsWindows()) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Ostrel::Text::ToLowerChar(a[i]) != Ostrel::Text::ToLowerChar(b[i])) return false;
  }
  return true;
}

std::wstring PathRules::ComparisonForm(std::wstring_view path) const {
  return IsWindows() ? Ostrel::Text::ToLower(path) : std::wstring(path);
}

bool PathRules::IsNetworkPathSyntax(std::wstring_view path) const {
  return IsWindows() && !path.empty() && path.front() == L'\\';
}

std::wstring PathRules::NormaliseLastDoubleSeparator(std::wstring_view path) const {
  std::wstring out(path);
  const wchar_t doubled[] = {Separator(), Separator(), L'\0'};
  size_t at = out.rfind(doubled);
  // Only one separator of one pair goes: under POSIX rules "a//b//c" becomes "a//b/c", and "//a"
  // stays as it is.
  if (at != std::wstring::npos && at != 0) out.erase(at, 1);
  return out;
}

std::wstring PathRules::FullForm(std::wstring_view path, std::wstring_view currentFolder) const {
  if (IsWindows()) return std::wstring(path);
  std::wstring joined = path.starts_with(L'/') ? std::wstring(path) : std::wstring(currentFolder) + L"/" + std::wstring(path);
  // These views point into `joined`, which must stay unchanged until the result is built. For
  // "../b/./c" in "/x/y" the list ends as x, b, c, giving "/x/b/c".
  std::vector<std::wstring_view> kept;
  std::wstring_view rest(joined);
  while (!rest.empty()) {
    size_t slash = rest.find(L'/');
    std::wstring_view component = rest.substr(0, slash);
    rest = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash + 1);
    if (component.empty() || component == L".") continue;
    if (component == L"..") {
      // At the root there is nothing to take back, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  std::wstring full;
  for (std::wstring_view component : kept) {
    full += L'/';
    full += component;
  }
  return full.empty() ? std::wstring(L"/") : full;
}

bool PathRules::IsUnderFolder(std::wstring_view path, std::wstring_view folder) const {
  if (path.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    wchar_t a = path[i];
    wchar_t b = folder[i];
    if (IsWindows() ? Ostrel::Text::ToLowerChar(a) != Ostrel::Text::ToLowerChar(b) : a != b) return false;
  }
  // The next character is read only when `path` is longer than `folder`, so the index is in range.
  // It keeps "/a/bc" out of "/a/b" while "/a/b/c" is accepted.
  return path.size() == folder.size() || (!folder.empty() && folder.back() == Separator()) ||
         path[folder.size()] == Separator();
}

bool PathRules::IsUnderAny(std::wstring_view path, const std::vector<std::wstring>& folders) const {
  for (const auto& folder : folders) {
    if (IsUnderFolder(path, folder)) return true;
  }
  return false;
}

// The result is a view into the caller's text and lives no longer than it. For "/a" it is empty,
// not "/", because the separator itself is left out.
std::wstring_view PathRules::FolderPart(std::wstring_view path) const {
  size_t last = path.rfind(Separator());
  return last == std::wstring_view::npos ? std::wstring_view() : path.substr(0, last);
}

// A path that ends with a separator has an empty name: "/a/" gives "", not "a".
std::wstring_view PathRules::NamePart(std::wstring_view path) const {
  size_t last = path.rfind(Separator());
  return last == std::wstring_view::npos ? path : path.substr(last + 1);
}

}  // namespace KeptoraNative
