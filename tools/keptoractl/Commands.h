#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/keptoractl/EngineSession.h"

namespace Keptoractl {

// What every command gets: the engine, its arguments after the command's
// name, where to write, and the global switches.
struct Context {
  EngineSession& session;
  std::vector<std::string> arguments;
  std::ostream& out;
  bool json = false;
};

// Each returns the program's exit status, or raises Failure.
int Status(Context& context);
int History(Context& context);
int Info(Context& context);
int Watch(Context& context);
int Config(Context& context);
// Opens a file's results page in the browser, never printing its address.
int Results(Context& context);
// suspend, resume, restart, restart-engine, recrawl, skip, upload, lower,
// log-mode, quit.
int Control(Context& context, const std::string& command);

}  // namespace Keptoractl
