// keptoractl: the engine's user interface on the command line.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Version.h"
#include "platform/SystemServices.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Help.h"
#include "tools/keptoractl/Interrupt.h"
#include "tools/keptoractl/page/Serve.h"

namespace Keptoractl {

namespace {

int Run(std::vector<std::string> arguments) {
  std::string sockets;
  bool json = false;
  std::optional<std::string> command;
  std::vector<std::string> rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      if (!command) {
        std::cout << ProgramHelp();
        return 0;
      }
      std::cout << *CommandHelp(*command);
      return 0;
    }
    if (argument == "--version" && !command) {
      std::cout << "keptoractl " << KeptoraNative::kKeptoraVersion << "\n";
      return 0;
    }
    if (argument == "--json") {
      json = true;
    } else if (argument == "--sockets" && !command) {
      if (++i == arguments.size()) throw Failure("--sockets needs a folder", 2);
      sockets = arguments[i];
    } else if (!command) {
      if (!CommandHelp(argument)) throw Failure("unknown command \"" + argument + "\" (keptoractl --help lists them)", 2);
      command = argument;
    } else {
      rest.push_back(argument);
    }
  }
  if (!command) throw Failure("no command given (keptoractl --help lists them)", 2);
  if (json && *command != "status" && *command != "history" && *command != "info" && *command != "config") {
    throw Failure("--json goes with status, history, info and config show", 2);
  }

  // Ctrl-C ends the live view and the page in order; any other command
  // ends at once.
  const bool watching = *command == "watch" || *command == "serve";
  Platform::StopSignals::Block();
  Platform::StopSignals::IgnoreBrokenPipes();
  Platform::StopSignalWatcher signals([watching](Platform::StopSignal) {
    if (!watching) std::_Exit(130);
    InterruptRequested() = true;
  });
  EngineSession session(FindEngine(sockets));
  Context context{session, rest, std::cout, json};
  if (*command == "status") return Status(context);
  if (*command == "history") return History(context);
  if (*command == "info") return Info(context);
  if (*command == "watch") return Watch(context);
  if (*command == "serve") return Serve(context);
  if (*command == "config") return Config(context);
  if (*command == "results") return Results(context);
  return Control(context, *command);
}

}  // namespace

}  // namespace Keptoractl

int main(int argc, char** argv) {
  try {
    return Keptoractl::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Keptoractl::Failure& failure) {
    std::cout << std::flush;
    std::cerr << "keptoractl: " << failure.what() << "\n";
    return failure.status();
  } catch (const std::exception& error) {
    std::cerr << "keptoractl: " << error.what() << "\n";
    return 1;
  }
}
