#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"

namespace KeptoraNative {

// The pid file "keptora.pid": the engine's process id in decimal and a line
// end. While an engine runs it holds the file under an exclusive lock; the
// lock, not the number, tells whether an engine runs, so a stale file naming
// a recycled or foreign pid blocks nothing, and two engines started at once
// cannot both win. The kernel drops the lock however the process ends.
// One thread at a time.
class PidFileLock {
 public:
  enum class Outcome { Locked, HeldByAnother, Failed };

  PidFileLock(std::wstring path, Platform::FileSystem& fileSystem);
  PidFileLock(const PidFileLock&) = delete;
  PidFileLock& operator=(const PidFileLock&) = delete;
  // Releases the lock; the file stays unless it was removed.
  ~PidFileLock();

  // Locks the file (creating it owner-only; a symbolic link is refused) and
  // writes `pid` into it. `*reason` says why when the outcome is not Locked.
  Outcome Acquire(int64_t pid, std::string* reason);
  bool held() const { return file_ != nullptr; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  Platform::FileSystem& fileSystem_;
  std::unique_ptr<Platform::File> file_;
};

// What is printed when the pid file cannot be written ("Error writing to pid
// file in " + path, and the reason on the next line) or another engine holds
// it ("Another instance is already running, closing..."), each ending in a
// line end.
std::string PidFileWriteFailure(const PidFileLock& lock, const std::string& reason);
inline constexpr char kAnotherInstance[] = "Another instance is already running, closing...\n";

// The console run's check: true when start-up may go on (the pid file is
// now locked by `lock` and holds this process's id). False when another
// engine holds it, after printing "Another instance is already running,
// closing..."; false too when the pid file could not be written, after
// printing "Error writing to pid file in " + path, the reason and that the
// engine does not start (no other engine was seen, so none is claimed).
bool CheckSingleInstance(PidFileLock& lock, const Platform::SystemEnvironment& environment, std::ostream& out);

}  // namespace KeptoraNative
