#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/StartupOptions.h"

namespace KeptoraNative {

// Console options, from the second argument on. Returns false when start-up
// must end: an unknown argument (reported with "Unknown parameter: ") or a
// missing required value; the usage text has then been printed to `out`.
bool ParseOptions(const std::vector<std::wstring>& args, StartupOptions& options, std::ostream& out);

void PrintUsage(std::ostream& out);

}  // namespace KeptoraNative
