#pragma once

namespace Platform {

// Whether standard output goes to a terminal (a person watching), not a
// file or a pipe.
bool StandardOutputIsTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns();

}  // namespace Platform
