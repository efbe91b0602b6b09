#pragma once

namespace KeptoraNative {

// What the process's exit status tells a script or the service manager.
enum ExitStatus : int {
  kExitOk = 0,
  // The engine did not start: another engine runs on the data folder, the
  // pid file or the data folder cannot be used, or it was started by hand
  // without --custom.
  kExitNotStarted = 1,
  // An unknown option or one without its value.
  kExitBadCommandLine = 2,
  // The engine ran, but its state could not be saved when it stopped.
  kExitStateNotSaved = 3,
};

}  // namespace KeptoraNative
