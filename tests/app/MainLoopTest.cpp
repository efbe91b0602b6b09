/*
 * Drives the console main loop through its real Run, with keys from a script, commands from a real
 * queue and an engine that writes down what it is told. A key or a queued command goes in through
 * the fixture's members; the outcome is read back from the engine's letters, the option flags and
 * the console text. Run returns only after a stop, so a test that calls it must first supply a q
 * key or a queued command that requests one.
 */
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "app/UIManager.h"
#include "config/Configuration.h"

namespace {

using namespace KeptoraNative;

// Hands out one scripted key per call, then nullopt once the script is used up. asked also counts
// the calls that found no key, so zero proves the loop never polled.
struct ScriptedKeys : Platform::ConsoleInput {
  std::optional<char> TakeKey() override {
    ++asked;
    if (keys.empty()) return std::nullopt;
    char key = keys.front();
    keys.pop_front();
    return key;
  }
  std::deque<char> keys;
  int asked = 0;
};

// Each engine call appends one letter to calls, so a single string shows both which calls came and
// in what order.
struct FakeEngine : UI::EngineControl {
  Status CurrentStatus() override { return status; }
  void RefreshBackup() override { calls += "f"; }
  void ConfirmRestartBackup() override { calls += "r"; }
  void Suspend() override { calls += "s"; }
  void Stop() override {
    calls += "q";
    // Passes the stop on to the loop. The pointer is null until the fixture sets it.
    if (ui != nullptr) ui->RequestStop();
  }
  Status status;
  std::string calls;
  UI::UIManager* ui = nullptr;
};

// Writes through a reference to the test's own counter, so it must run before that local goes out
// of scope.
struct Counting : DispatchCommandBase {
  explicit Counting(int& count) : count(count) {}
  void Execute() override { ++count; }
  int& count;
};

// A stop request arriving while the loop runs, as from a signal.
struct RequestingStop : DispatchCommandBase {
  explicit RequestingStop(UI::UIManager& ui) : ui(ui) {}
  void Execute() override { ui.RequestStop(); }
  UI::UIManager& ui;
};

class MainLoop : public testing::Test {
 protected:
  MainLoop()
      : configuration_(Platform::SystemEnvironment::Default()),
        log_(console_, Platform::FileSystem::Default(), std::locale::classic()),
        ui_(UI::MacUIManager::Environment{options_, configuration_, console_, keys_, commands_, log_,
                                          std::chrono::milliseconds(1)}) {
    ui_.Attach(&engine_);
    engine_.ui = &ui_;
    // Process-wide: an earlier test's stop must not count as this one's.
    UI::engineStopped = false;
  }

  // Declaration order matters: ui_ is built from the members above it, and log_ from console_.
  // engine_ comes after ui_, so it is attached in the constructor's body.
  StartupOptions options_;
  Configuration configuration_;
  std::ostringstream console_;
  DiagnosticLog log_;
  ScriptedKeys keys_;
  EngineCommandQueue commands_;
  UI::MacUIManager ui_;
  FakeEngine engine_;
};

// Every kind of trouble at once, all met at 13:01:02.
Ipc::TroubleRecord Trouble() {
  // 62 seconds past 13 hours gives 13:01:02 UTC on the first day of Unix time.
  const int64_t at = Utility::DateTime::FromUnix(13 * 3600 + 62).Raw();
  Ipc::TroubleRecord trouble;
  trouble.offline = true;
  trouble.offlineSince = at;
  trouble.failedAttempts = 4;
  trouble.serverError = L"Connection refused";
  trouble.accountProblem = true;
  trouble.accountProblemSince = at;
  trouble.accountProblemReason = L"the password is not valid";
  trouble.unreadableNotQueued = 2;
  trouble.lastUnreadableTime = at;
  trouble.lastUnreadablePath = L"/home/a/x";
  trouble.lastUnreadableReason = L"Permission denied";
  trouble.saveFailed = true;
  trouble.saveFailedSince = at;
  trouble.saveFailedWhat = L"the queue state";
  trouble.saveFailedReason = L"No space left on device";
  return trouble;
}

TEST_F(MainLoop, TheStatusBlockWordForWord) {
  struct Case {
    UI::EngineControl::Status status;
    int mode;
    std::string block;
  };
  using Transfer = UI::EngineControl::Status::Transfer;
  // The percentage is backed up over backed up plus to backup, failures left out: 1 of 1 + 3 is
  // 25.0%, and 0 of 0 gives 0.0% instead of a division by zero. The fifth value picks the status
  // word. Mode 2 puts the terminal's clear-screen and cursor-home sequences first. Sizes step by
  // 1024, so 1536 bytes show as 1.5 Kb.
  const Case cases[] = {
      {{true, 3, 1, 2, 1, false, {}}, 1, "Crawling... To Backup: 3 Backed up: 1 (25.0%) Failures: 2\nStatus: Running\n"},
      {{false, 0, 0, 0, 0, false, {}}, 1, "To Backup: 0 Backed up: 0 (0.0%) Failures: 0\nStatus: Starting\n"},
      {{false, 2, 1, 0, 3, false, {}}, 1, "To Backup: 2 Backed up: 1 (33.3%) Failures: 0\nStatus: Completed\n"},
      {{false, 0, 7, 0, 4, false, {}}, 2, "\x1b[2J\x1b[HTo Backup: 0 Backed up: 7 (100.0%) Failures: 0\nStatus: Aborted\n"},
      // With an upload under way, its figures on a line of their own.
      {{false, 2, 1, 0, 1, true, Transfer{3221225472, 1536, 2097152, L"00:01:05"}},
       1,
       "To Backup: 2 Backed up: 1 (33.3%) Failures: 0\nStatus: Running\n"
       "Bytes backed up: 3.0 Gb To backup: 1.5 Kb Rate: 2.0 Mb/s Time to finish: 00:01:05\n"},
      // Nothing moving and the servers out of reach: no rate, no time to
      // finish, and the trouble on lines of its own.
      {{false, 2, 1, 3, 1, true, Transfer{1536, 1536, std::nullopt, L"Unknown"}, 0, 0, Trouble()},
       1,
       "To Backup: 2 Backed up: 1 (33.3%) Failures: 3\nStatus: Running\n"
       "Bytes backed up: 1.5 Kb To backup: 1.5 Kb Rate: - Time to finish: Unknown\n"
       "Server:    no answer since 13:01:02 UTC, 4 failed attempts; the last: Connection refused\n"
       "Account:   the password is not valid (since 13:01:02 UTC)\n"
       "Unreadable: 2 files or folders not backed up (counted as failing); the last met at 13:01:02 UTC: /home/a/x: "
       "Permission denied\n"
       "Saving:    the queue state cannot be saved since 13:01:02 UTC: No space left on device\n"},
  };
  for (const auto& c : cases) {
    options_.statusDisplayMode = c.mode;
    EXPECT_EQ(ui_.StatusBlock(c.status), c.block);
  }
}

TEST_F(MainLoop, KeysSteerTheEngineAndQStopsIt) {
  // The x has no meaning to the loop and must leave no letter among the engine's calls. The q
  // comes last because it ends Run.
  keys_.keys = {'1', '2', 'x', '3', 'f', 'r', 's', 'q'};
  int executed = 0;
  commands_.Push(std::make_shared<Counting>(executed));
  commands_.Push(std::make_shared<Counting>(executed));
  ui_.Run();
  EXPECT_EQ(engine_.calls, "frsq");
  EXPECT_TRUE(UI::engineStopped);
  EXPECT_TRUE(options_.verbose);
  EXPECT_TRUE(options_.dumpCrawler);
  EXPECT_TRUE(configuration_.dumpRequestsFlag);
  EXPECT_EQ(executed, 2) << "queued commands run once, in the first round";
  // The fake reports a default Status, which prints as Starting.
  EXPECT_NE(console_.str().find("Status: Starting\n"), std::string::npos);
}

TEST_F(MainLoop, ZeroClearsEveryDumpAndVerbose) {
  options_.verbose = options_.dumpCrawler = true;
  configuration_.dumpRequestsFlag = configuration_.dumpResponsesFlag = true;
  // The 4 also proves that 0 cleared the responses flag: toggling a flag still on would have
  // turned it off.
  keys_.keys = {'0', '4', 'q'};
  ui_.Run();
  EXPECT_FALSE(options_.verbose || options_.dumpCrawler || configuration_.dumpRequestsFlag);
  EXPECT_TRUE(configuration_.dumpResponsesFlag) << "4 toggled it back on";
}

TEST_F(MainLoop, DaemonModeReadsNoKeysAndNoStatusPrintsNothing) {
  options_.daemon = true;
  options_.statusDisplayMode = 0;
  // This q must stay unread. The letter expected below comes from the engine's Stop, reached
  // through the queued stop request.
  keys_.keys = {'q'};
  int executed = 0;
  commands_.Push(std::make_shared<Counting>(executed));
  // Queued after the counting command, and the only thing here that can end the loop.
  commands_.Push(std::make_shared<RequestingStop>(ui_));
  ui_.Run();
  EXPECT_EQ(keys_.asked, 0);
  EXPECT_EQ(engine_.calls, "q") << "a stop request ends the loop with the controller's Stop";
  EXPECT_EQ(console_.str(), "\n");
  EXPECT_EQ(executed, 1) << "commands are still served";
}

}  // namespace
