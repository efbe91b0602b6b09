#include "foundation/PathRules.h"

namespace KeptoraNative {

const PathRules& PathRules::Windows() {
  static const PathRules rules(Kind::Windows);
  return rules;
}

const PathRules& PathRules::Posix() {
  static const PathRules rules(Kind::Posix);
  return rules;
}

std::wstring PathRules::Join(std::wstring_view parent, std::wstring_view name) const {
  std::wstring path(parent);
  // Windows paths always take the separator (their roots are "C:" or
  // "\\server"); POSIX paths do not double the one of the root "/".
  if (kind_ == Kind::Windows || path.empty() || path.back() != Separator()) path += Separator();
  path += name;
  return path;
}

}  // namespace KeptoraNative
