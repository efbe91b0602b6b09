#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"

namespace KeptoraNative {

// The pid file: the engine's process id in decimal and a line end.

// The number at the start of the file; -1 when the file is missing or does
// not start with a number.
int64_t ReadPidFile(const std::wstring& path, Platform::FileSystem& fileSystem);
bool WritePidFile(const std::wstring& path, int64_t pid, Platform::FileSystem& fileSystem);

// The console run's check: true when start-up may go on (no other engine
// holds the pid file; this process's id is then in it). False when another
// instance runs, after printing "Another instance is already running,
// closing..." (and first "Error writing to pid file in" + path when the
// pid file could not be written).
bool CheckSingleInstance(const std::wstring& pidPath, const Platform::SystemEnvironment& environment,
                         Platform::FileSystem& fileSystem, std::ostream& out);

}  // namespace KeptoraNative
