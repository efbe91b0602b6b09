// The commands that steer the engine.
#include <chrono>
#include <thread>

#include "ipc/SocketLocation.h"
#include "platform/FileSystem.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Queries.h"
#include "tools/keptoractl/Text.h"

namespace Keptoractl {

namespace {

using namespace KeptoraNative::Ipc;

// Each caller runs this before it sends anything, so a command with the wrong number of arguments
// ends with status 2 and leaves the engine as it was.
void Expect(const Context& context, size_t count, const std::string& usage) {
  if (context.arguments.size() != count) throw Failure("usage: keptoractl " + usage, 2);
}

// Waits until the backup is active, or suspended; the engine carries a
// state change out on its next round, and stopping an upload takes a
// moment.
void WaitForActive(EngineSession& session, bool active) {
  // The steady clock keeps the limit at 60 seconds even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (AskActive(session) != active) {
    // The limit is checked only after an answer with the wrong state, so the engine is asked at
    // least once and a late but right answer still counts as success.
    if (std::chrono::steady_clock::now() > deadline) {
      throw Failure(std::string("the engine took the request but its backup is still ") +
                    (active ? "suspended" : "active"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// The engine read the request: its next answer comes after it.
void Confirm(EngineSession& session) { AskStatus(session); }

}  // namespace

// Each branch checks its arguments, sends one request and then waits in the way that fits it.
// Suspend, resume and restart-engine poll until the backup has the wanted state. Most others call
// Confirm, which shows that the request was read but not that its work is done. A failure leaves
// as an exception, so reaching the end means status 0.
int Control(Context& context, const std::string& command) {
  EngineSession& session = context.session;
  std::ostream& out = context.out;
  if (command == "suspend") {
    Expect(context, 0, "suspend");
    session.Send(BuildHeaderOnly(kSuspend));
    WaitForActive(session, false);
    out << "The backup is suspended.\n";
  } else if (command == "resume" || command == "restart-engine") {
    Expect(context, 0, command);
    session.Send(BuildHeaderOnly(kRestartEngine));
    // The restart suspends the backup before starting it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Without the pause above, the first question could still find the backup active from before
    // the restart, and success would be reported too early.
    WaitForActive(session, true);
    out << (command == "resume" ? "The backup runs.\n" : "The engine started its backup again.\n");
  } else if (command == "restart") {
    // True only for exactly one argument, "--refresh". No argument leaves it false and asks for a
    // new cycle; anything else, such as "--refresh x", is refused on the next line.
    const bool refresh = context.arguments.size() == 1 && context.arguments[0] == "--refresh";
    if (!context.arguments.empty() && !refresh) throw Failure("usage: keptoractl restart [--refresh]", 2);
    session.Send(BuildRestartBackup(refresh));
    Confirm(session);
    out << (refresh ? "The failed files are queued again.\n" : "A new backup cycle starts.\n");
  } else if (command == "recrawl") {
    Expect(context, 0, "recrawl");
    session.Send(BuildHeaderOnly(kRestartCrawler));
    Confirm(session);
    out << "The crawler starts again from the beginning.\n";
  } else if (command == "skip" || command == "upload") {
    Expect(context, 1, command + " PATH");
    // The engine is another process with its own working directory, so a relative path has to be
    // resolved here.
    const std::string path = AbsolutePath(context.arguments[0]);
    if (command == "upload") {
      // The engine sends only what the user who asks could read himself;
      // saying so here spares a request it would refuse.
      std::unique_ptr<Platform::File> file;
      const Platform::Status opened =
          Platform::FileSystem::Default().OpenExisting(path, Platform::Access::Read, &file);
      // The open is only a probe: the file's handle is released at the end of this block, before
      // the request goes out.
      if (!opened.ok()) throw Failure("cannot send " + path + ": " + opened.message());
    }
    session.Send(BuildPathRequest(command == "skip" ? kSkipFile : kManualUpload, Wide(path)));
    Confirm(session);
    out << (command == "skip" ? "Skipped " + path + " if it was being sent; otherwise it goes later.\n"
                              : path + " goes first.\n");
  } else if (command == "lower") {
    Expect(context, 1, "lower EXTENSION");
    // The extension travels in the same kind of request as a path, but as typed: making it
    // absolute would turn it into a file name.
    session.Send(BuildPathRequest(kLowerExtension, Wide(context.arguments[0])));
    Confirm(session);
    out << "Files ending in " << context.arguments[0] << " go later.\n";
  } else if (command == "log-mode") {
    Expect(context, 1, "log-mode normal|quiet");
    const std::string& mode = context.arguments[0];
    if (mode != "normal" && mode != "quiet") throw Failure("usage: keptoractl log-mode normal|quiet", 2);
    session.Send(BuildSetLogMode(mode == "normal" ? 0 : 1));
    Confirm(session);
    out << (mode == "normal" ? "The engine tells every file's progress and result.\n"
                             : "The engine tells only the end of a backup and changes of its state.\n");
  } else if (command == "quit") {
    Expect(context, 0, "quit");
    // Asked before the stop request, since an engine that has stopped can no longer say whether it
    // runs as a service.
    const EngineDetails details = AskDetails(session);
    session.Send(BuildStatusRequest(2));
    if (details.runningAsService) {
      out << "The service keeps running (it stops with \"systemctl stop " << KeptoraNative::Ipc::kServiceUnit
          << "\").\n";
      // Waiting would be pointless here: a service keeps its socket, and the loop below ends only
      // when sending fails or time runs out.
      return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      try {
        // The query only tests whether the engine can still be reached; its answer is not read
        // here. A Failure from Send is the sign of success.
        session.Send(BuildHeaderOnly(kActiveStateQuery));
      } catch (const Failure&) {
        break;  // its socket is gone: it has stopped
      }
      if (std::chrono::steady_clock::now() > deadline) throw Failure("the engine has not stopped after 120 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    out << "The engine stopped.\n";
  } else {
    throw Failure("unknown command \"" + command + "\" (keptoractl --help lists them)", 2);
  }
  return 0;
}

}  // namespace Keptoractl
