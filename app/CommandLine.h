#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/StartupOptions.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

// Console options, from the second argument on. Returns false when start-up
// must end: an unknown argument (reported with "Unknown parameter: ") or a
// missing required value; the usage text has then been printed to `out`.
bool ParseOptions(const std::vector<std::wstring>& args, StartupOptions& options, std::ostream& out);

void PrintUsage(std::ostream& out);
// The whole program's help (--help): its ways of running, then the
// console's options.
void PrintProgramHelp(std::ostream& out);

// Makes the "--dataFolder" and "--backupFolder" values full paths (relative
// ones are taken from `currentFolder`), so that what the engine stores does
// not depend on where it was started.
void ResolveOptionPaths(StartupOptions& options, const std::wstring& currentFolder);

// What the user should know about the options given: a backup folder that
// does not exist or is no folder, a password longer than the stored form
// keeps. One line of text each.
std::vector<std::string> OptionWarnings(const StartupOptions& options, Platform::FileSystem& fileSystem);

}  // namespace KeptoraNative
