#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// The services of the machine a long-running program talks to: the service
// manager, the system log, the users' idle hint and external commands. The
// default instance lives until process exit. Any thread.
class SystemServices {
 public:
  virtual ~SystemServices() = default;

  static SystemServices& Default();

  // Whether the service manager started this process ($INVOCATION_ID or
  // $NOTIFY_SOCKET are set).
  virtual bool StartedByServiceManager() = 0;
  // Tells the service manager the service's state ("READY=1",
  // "STOPPING=1"); false when there is nobody to tell.
  virtual bool NotifyServiceManager(const std::string& state) = 0;

  // One entry in the system log under `ident`, at error or information
  // priority. False when it could not be written.
  virtual bool WriteSystemLog(const std::string& ident, bool error, const std::string& text) = 0;

  // Milliseconds since the users of this machine last gave input, from the
  // login manager's idle hint; nullopt when that cannot be read.
  virtual std::optional<int64_t> IdleMilliseconds() = 0;

  // Runs a program (looked up in PATH) with `arguments` and waits for it;
  // its exit status, or -1 when it could not be run. Its output goes to
  // `output` when given, else to this process's standard output. The
  // program starts with no signal blocked and every signal's default
  // reaction, whatever this process has set.
  virtual int RunCommand(const std::vector<std::string>& arguments, std::string* output = nullptr) = 0;

  // The full path of the running program.
  virtual std::string ExecutablePath() = 0;
};

// The signals by which the process is asked to stop.
enum class StopSignal { Terminate, Interrupt, HangUp };

// Process-wide signal set-up, called from the main thread before any other
// thread starts.
namespace StopSignals {
// Blocks the stop signals in the calling thread and in every thread started
// after it, so that they reach only a StopSignalWatcher.
void Block();
// A write to a closed pipe or socket fails with an error instead of ending
// the process.
void IgnoreBrokenPipes();
}  // namespace StopSignals

// Takes the blocked stop signals on a thread of its own and hands each to
// `onSignal` there. The destructor ends the thread: once it returns,
// `onSignal` is neither running nor called again, so it may refer to
// objects that die right after the watcher.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void(StopSignal)> onSignal);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Single keys typed on the console.
class ConsoleInput {
 public:
  virtual ~ConsoleInput() = default;
  static ConsoleInput& Default();
  // The first character of a line typed on standard input, when one is
  // waiting; never waits. Nothing once standard input has ended.
  virtual std::optional<char> TakeKey() = 0;
};

// Keeps an open descriptor (a socket a library opened) from the commands
// this process runs, so that no browser or helper started from here holds
// it open after this process is gone. False when the system refused.
bool KeepFromCommands(int descriptor);

}  // namespace Platform
