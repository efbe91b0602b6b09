/*
 * Builds the help texts from one table keyed by command name. ProgramHelp prints the whole table
 * between a fixed introduction and the exit statuses, while CommandHelp looks up a single entry,
 * so a change to an entry shows in both. The callers get strings and do the printing themselves.
 */
#include "tools/keptoractl/Help.h"

#include <map>

namespace Keptoractl {

namespace {

// Both members point at string literals, so nothing is owned or freed. The text has a newline
// between its lines and none at its end, because CommandHelp adds the last one and a second would
// print an empty line. It carries no indentation either, since ProgramHelp puts its own in front
// of each line.
struct Entry {
  const char* usage;
  const char* text;
};

// The table is built on the first call and shared by reference afterwards. A map iterates in key
// order, not in the order written here, so the manual begins with "config" and ends with "watch",
// and "status" comes near the end although it is written first.
const std::map<std::string, Entry>& Entries() {
  static const std::map<std::string, Entry> entries = {
      {"status",
       {"status [--json]",
        "What the engine is doing: whether it runs and its backup is active, files backed up, queued and\n"
        "failing (also by kind), bytes, the rate and the time to finish, the folders watched, the history.\n"
        "Trouble has lines of its own while it lasts: servers that do not answer, an account they refuse,\n"
        "files or folders that cannot be read, state that cannot be saved. No rate (\"-\") while nothing\n"
        "moves."}},
      {"watch",
       {"watch",
        "A live view until Ctrl-C: the file in flight and the whole backlog as progress bars, the rate, the\n"
        "time to finish, every file's result as it comes, and trouble as it begins and ends. Plain lines\n"
        "when the output is no terminal."}},
      {"history",
       {"history [N] [--json] | history show N [--json]",
        "The last N backup cycles (10 by default), newest first, as a table; \"show N\" gives cycle N with\n"
        "its failed files (0 is the current cycle)."}},
      {"info",
       {"info PATH [--json]",
        "Where a file stands: queued, backed up (and when), failing (with its result and how often), or\n"
        "not selected (and which rule keeps it out)."}},
      {"results",
       {"results PATH",
        "Opens the file's backup results page in the browser (through xdg-open). Its address holds the\n"
        "account's password: it is never printed, and the engine sends it only to the program that asked and\n"
        "serves its log socket (not to a second keptoractl that watches beside it)."}},
      {"suspend", {"suspend", "Suspends the backup; it stays suspended until \"resume\"."}},
      {"resume", {"resume", "Starts the suspended backup again."}},
      {"restart",
       {"restart [--refresh]",
        "Ends the current backup cycle and starts a new one; with --refresh, only queues the failed files\n"
        "again."}},
      {"restart-engine", {"restart-engine", "Stops and starts the engine's backup."}},
      {"recrawl", {"recrawl", "Makes the crawler walk every folder again from the beginning."}},
      {"skip", {"skip PATH", "Drops the file being sent now when it is PATH; otherwise PATH goes later."}},
      {"upload", {"upload PATH", "Sends PATH (a file or a folder) before anything else."}},
      {"lower", {"lower EXTENSION", "Files with EXTENSION (\"mp4\" or \".mp4\") go after the others."}},
      {"log-mode",
       {"log-mode normal|quiet",
        "Whether the engine tells the user interface every file's progress and result (normal) or only the\n"
        "end of a backup and changes of its state (quiet)."}},
      {"config",
       {"config show [--json] | config set KEY VALUE | config add-folder PATH | config remove-folder PATH",
        "Shows the engine's settings, or changes one: keptoractl writes a new settings file of its own and\n"
        "the engine applies it (and starts its backup again when the folders, the account or what is\n"
        "selected changed). Passwords are never shown; give them as \"-\" and type them on standard input.\n"
        "UploadWorkers (1 to 16) is kept in the engine's own file, engine.conf, and taken at once."}},
      {"serve",
       {"serve [--port N] [--open]",
        "Serves a live status page for the browser on 127.0.0.1 and ::1 only, until Ctrl-C: the state and\n"
        "trouble, progress by kind, the rate over the last hour, the backup cycles, the failing files, why a\n"
        "file is not backed up, the folders, and buttons to suspend, resume, back up now and change the\n"
        "folders. It prints the page's address once, with a secret token that lets only that browser in;\n"
        "--open hands it to xdg-open. --port picks the port (a free one by default)."}},
      {"quit",
       {"quit",
        "Tells the engine that its user interface closes: an engine started from a console stops (after\n"
        "saving its state); the service runs on."}},
  };
  return entries;
}

}  // namespace

std::string ProgramHelp() {
  std::string text =
      "keptoractl - talk to the running Keptora backup engine\n"
      "\n"
      "USAGE\n"
      "    keptoractl [--sockets DIR] COMMAND [ARGUMENTS]\n"
      "    keptoractl COMMAND --help\n"
      "    keptoractl --version\n"
      "\n"
      "keptoractl is the engine's user interface on the command line. It finds the engine's sockets in\n"
      "$XDG_RUNTIME_DIR/keptora (an engine started by the same user), else in /run/keptora (the\n"
      "service); --sockets DIR names the folder. The engine talks only to root, its own user and members\n"
      "of its group: the service's group is keptora (made by the package or by \"KeptoraCrawler install\"), which a user\n"
      "joins with \"usermod -aG keptora USER\" and a new login. A file the engine is asked to send goes\n"
      "only if the user who asks could read it himself.\n"
      "\n"
      "COMMANDS\n";
  // The usage line is indented by four spaces and each line of the text by eight.
  for (const auto& [name, entry] : Entries()) {
    text += "    " + std::string(entry.usage) + "\n";
    std::string body = entry.text;
    // Cuts the text at its newlines. For "ab\ncd" the first find gives end 2, so "ab" is added and
    // start becomes 3; the next find gives npos, so the rest, "cd", is added and the loop ends.
    size_t start = 0;
    while (start < body.size()) {
      const size_t end = body.find('\n', start);
      text += "        " + body.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Statuses 1 to 3 are those a Failure carries: 1 is its default, and EngineSession raises its
  // own with 3. A new status there needs a line here.
  text +=
      "\n"
      "EXIT STATUS\n"
      "    0 done; 1 the command failed; 2 it was given wrongly; 3 no engine answers (or it refuses this\n"
      "    user).\n";
  return text;
}

// The key must match exactly: "history" is found, but "history show" is not, because that form is
// only part of the usage text of "history".
std::optional<std::string> CommandHelp(const std::string& command) {
  const auto found = Entries().find(command);
  if (found == Entries().end()) return std::nullopt;
  // The text is joined on as it stands, without the indentation the manual gives it.
  return "usage: keptoractl " + std::string(found->second.usage) + "\n\n" + found->second.text + "\n";
}

}  // namespace Keptoractl
