#pragma once

#include <string>

namespace Platform {

// Whether standard output goes to a terminal (a person watching), not a
// file or a pipe.
bool StandardOutputIsTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns();
// One line from standard input, without its line end. On a terminal the
// prompt goes to standard error first and what is typed is not shown.
std::string ReadLineWithoutEcho(const std::string& prompt);

}  // namespace Platform
