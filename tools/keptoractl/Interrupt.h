#pragma once

#include <atomic>

namespace Keptoractl {

// Set when the user asks the program to end (Ctrl-C) during a command that
// runs until then.
std::atomic<bool>& InterruptRequested();

}  // namespace Keptoractl
