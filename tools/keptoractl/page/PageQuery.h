#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Keptoractl::Page {

// The decoded value of `name` in a URL query ("a=1&path=%2Fb"): "+" is a
// space, "%XX" a byte. Nothing when the name is not there or its value is
// not well encoded.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

}  // namespace Keptoractl::Page
