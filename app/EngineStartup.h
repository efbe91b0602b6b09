#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace KeptoraNative {

// The program's entry: decides the run mode from the first argument and
// runs the console start-up or the service host. Returns the process's exit
// status (ExitStatus).
int KeptoraMain(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err);

// Runs the engine until it stops, then deletes the pid file. kExitOk, or
// kExitStateNotSaved when the stop could not save the engine's state.
int RunEngine(const std::wstring& pidFilePath, std::ostream& out);

// The placeholder account of a console run without a configuration file.
inline constexpr wchar_t kConsolePlaceholderAccount[] = L"demo";

}  // namespace KeptoraNative
