#pragma once

#include <string>
#include <string_view>

namespace KeptoraNative {

// Every rule about the shape of a path string lives here, in two sets: the
// Windows rules the engine's paths were defined with, and the POSIX rules
// used at run time on Linux. Code asks Native() unless it is testing the
// Windows behaviour.
class PathRules {
 public:
  enum class Kind { Windows, Posix };

  static const PathRules& Windows();
  static const PathRules& Posix();
  static const PathRules& Native() { return Posix(); }

  Kind kind() const { return kind_; }
  wchar_t Separator() const { return kind_ == Kind::Windows ? L'\\' : L'/'; }

  // A child's path: Windows parent + "\" + name; POSIX parent + name when
  // the parent ends with "/", else parent + "/" + name.
  std::wstring Join(std::wstring_view parent, std::wstring_view name) const;

 private:
  explicit PathRules(Kind kind) : kind_(kind) {}

  Kind kind_;
};

}  // namespace KeptoraNative
