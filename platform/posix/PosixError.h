#pragma once

#include <string>

#include "platform/Status.h"

namespace Platform {

// Maps an errno value to a Status whose message names the operation and path.
Status PosixError(const std::string& operation, const std::string& path, int error);

}  // namespace Platform
