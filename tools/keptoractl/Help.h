#pragma once

#include <optional>
#include <string>

namespace Keptoractl {

// The whole manual.
std::string ProgramHelp();
// One command's help, or nothing for a command that does not exist.
std::optional<std::string> CommandHelp(const std::string& command);

}  // namespace Keptoractl
