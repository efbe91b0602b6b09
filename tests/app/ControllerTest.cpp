#include "app/KeptoraController.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/HistoryFileOnDisk.h"
#include "app/RemoteCommands.h"
#include "config/DataFolder.h"
#include "foundation/Clock.h"
#include "foundation/TextConversion.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedDataFolder.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Utility::DateTime;

// Keeps the published messages in order, so that a test can compare the whole sequence or look at
// the last one.
struct Messages : Ostrel::SignalEventNotification1<std::wstring> {
  void Notify(const std::wstring& text) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

// System services with fixed answers: no service manager, system-log writes that succeed, commands
// that fail. Only the idle time can be set by a test, and an empty value means that it is unknown.
struct FakeServices : Platform::SystemServices {
  bool StartedByServiceManager() override { return false; }
  bool NotifyServiceManager(const std::string&) override { return false; }
  bool WriteSystemLog(const std::string&, bool, const std::string&) override { return true; }
  std::optional<int64_t> IdleMilliseconds() override { return idle; }
  int RunCommand(const std::vector<std::string>&, std::string*) override { return -1; }
  std::string ExecutablePath() override { return "/usr/bin/KeptoraCrawler"; }
  std::optional<int64_t> idle;
};

struct NoKeys : Platform::ConsoleInput {
  std::optional<char> TakeKey() override { return std::nullopt; }
};

// Counts the account prompts in place of showing them and otherwise keeps the UI manager's own
// behaviour.
struct CountingUI : UI::MacUIManager {
  using MacUIManager::MacUIManager;
  void OnAccountProblem() override { ++accountPrompts; }
  int accountPrompts = 0;
};

// The counter and the event list belong to the run and are held by reference: the run's factory
// can make several of these objects, and their starts have to add up.
struct RecordingDispatchers : NoDispatchers {
  RecordingDispatchers(int& starts, std::vector<std::string>& events) : starts(starts), events(events) {}
  void Start() override { ++starts; }
  void Stop() override { events.push_back("dispatchers stopped"); }
  int& starts;
  std::vector<std::string>& events;
};

// Records its stop and hands the controller's handlers to the test.
struct RecordingWatcher : NoWatcher {
  RecordingWatcher(std::vector<std::string>& events, Model::FSWatcherBase& relay) : events(events), relay(relay) {}
  void Subscribe(Model::FSWatcherBase::ChangedObserver* changed,
                 Model::FSWatcherBase::NameChangedObserver* renamed) override {
    // From here on a test that fires the relay's signals reaches the controller's observers, as a
    // report from a real watcher would.
    relay.changed.Subscribe(changed);
    relay.nameChanged.Subscribe(renamed);
  }
  void Stop() override { events.push_back("watcher stopped"); }
  std::vector<std::string>& events;
  Model::FSWatcherBase& relay;
};

// Passes on what the test reports; the controller subscribes once per
// watcher it makes, so only the last watcher's subscription counts.
struct WatcherRelay : Model::FSWatcherBase {
  void Watch(const std::vector<std::wstring>&) override {}
  void StopAll() override {}
};

// Records each save with the number of timers still scheduled then.
struct RecordingStateStore : Model::NoStateFiles {
  RecordingStateStore(std::vector<std::string>& events, Ostrel::Threading::ManualTimerScheduler& timers)
      : events(events), timers(timers) {}
  bool SaveState(Model::BackupQueueManager&, std::wstring* failure) override {
    // Putting the timer count into the event makes the order of a stop visible: "0 timers" shows
    // that the timers were ended before the save.
    events.push_back("state saved with " + std::to_string(timers.ActiveCount()) + " timers");
    if (failing) *failure = L"No space left on device";
    return !failing;
  }
  bool failing = false;  // a full disk
  std::vector<std::string>& events;
  Ostrel::Threading::ManualTimerScheduler& timers;
};

// Swallows the checks themselves, so that no test tries to log in, and records only that one was
// cancelled.
struct RecordingLoginCheck : LoginCheckPart {
  explicit RecordingLoginCheck(std::vector<std::string>& events) : events(events) {}
  void Check(bool, const std::wstring&, const std::wstring&) override {}
  void Cancel() override { events.push_back("login check cancelled"); }
  std::vector<std::string>& events;
};

// One run of the engine (one process): its settings, hubs, display, queue
// and controller, over a data folder that outlives the run.
struct EngineRun {
  EngineRun(KeptoraTest::TempFolder& dir, bool service, bool veryFast, Utility::ManualClock& clock)
      : dataFolder(dir.WideChild("data")),
        configuration(Platform::SystemEnvironment::Default()),
        selection(configuration, PathRules::Native(), Platform::FileSystem::Default(),
                  [](const std::wstring&) { return false; }),
        log(console, Platform::FileSystem::Default(), std::locale::classic()),
        timers(&clock),
        ui(UI::MacUIManager::Environment{options, configuration, console, keys, commands, log,
                                         std::chrono::milliseconds(10)}),
        stateStore(events, timers),
        queue(Model::BackupQueueManager::Environment{
            configuration, options, selection, Platform::FileSystem::Default(), log, results, engine, timers, history,
            relay, stateStore, rates,
            CrawlJob::Environment{configuration, options, Platform::FileSystem::Default(), console, log,
                                  PathRules::Native()},
            [](const std::wstring& key) { return key; }}) {
    // The controller already loads its settings while it is constructed, and tests look at the
    // result right after Make. The options, the default folders and the message subscription
    // therefore have to be in place before it is made.
    options.dataFolderOverride = dataFolder;
    options.runningAsService = service;
    options.veryFast = veryFast ? 1 : 0;
    configuration.FoldersToBackup = {dir.WideChild("files")};
    std::filesystem::create_directories(dir.Child("files"));
    results.message.Subscribe(&messages);
    controller = std::make_unique<KeptoraController>(KeptoraController::Environment{
        configuration, runtime, options, log, results, engine, timers, services, ui, queue, link, historyFile, login,
        [this] { return std::make_unique<RecordingDispatchers>(dispatcherStarts, events); },
        [this] {
          // Made before the watcher, which keeps a reference to it.
          watcherRelay = std::make_unique<WatcherRelay>();
          return std::make_unique<RecordingWatcher>(events, *watcherRelay);
        },
        out, err, nullptr, &engineSettings});
    // The queue and the controller need each other: the queue was given the relay when it was
    // built, and only now is there a controller for the relay to point at.
    relay.SetTarget(controller.get());
    ui.Attach(controller.get());
  }
  // The controller is the last member and so the first to be destroyed; the relay and the queue
  // outlive it and must not go on pointing at it.
  ~EngineRun() { relay.SetTarget(nullptr); }

  // Members are constructed in the order they are declared here, whatever the order of the
  // initialiser list. A part that uses another while it is constructed has to stand below it, and
  // the controller, which refers to most of them, stays last.
  std::wstring dataFolder;
  Configuration configuration;
  RuntimeConfiguration runtime;
  StartupOptions options;
  SelectionRules selection;
  std::ostringstream console;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> events;
  DiagnosticLog log;
  ResultsNotificationHub results;
  EngineNotificationCenter engine;
  Ostrel::Threading::ManualTimerScheduler timers;
  FakeServices services;
  NoKeys keys;
  EngineCommandQueue commands;
  CountingUI ui;
  Model::BackupHistory history{false};
  Model::ControllerRelay relay;
  RecordingStateStore stateStore;
  Model::NoRates rates;
  Model::BackupQueueManager queue;
  NoUserInterfaceLink link;
  // Only the history file is given this file system, so a rename made to fail here leaves the
  // queue, which works on the default one, unharmed.
  KeptoraTest::FaultInjectingFileSystem fileSystem;
  HistoryFileOnDisk historyFile{history, fileSystem, [this] { return dataFolder; }, out};
  RecordingLoginCheck login{events};
  int dispatcherStarts = 0;
  Messages messages;
  EngineSettings engineSettings;
  std::unique_ptr<WatcherRelay> watcherRelay;
  std::unique_ptr<KeptoraController> controller;
};

class Controller : public testing::Test {
 protected:
  Controller() : use_(clock_) {}

  // Ends the run before, if there is one, and begins a new one over the same data folder. A
  // reference returned by an earlier call is not to be used afterwards.
  EngineRun& Make(bool service = false, bool veryFast = false) {
    // Without this line the new run would be constructed while the old one still lives, as the
    // assignment destroys the old object only afterwards.
    run_.reset();
    run_ = std::make_unique<EngineRun>(dir_, service, veryFast, clock_);
    return *run_;
  }

  // The order matters here as well: `use_` is constructed from the clock, and the run comes last
  // so that it is gone before the folders and the clock it works with.
  Utility::ManualClock clock_{DateTime::FromUnix(1'700'000'000)};
  Utility::ScopedClock use_;
  KeptoraTest::TempFolder dir_;
  KeptoraTest::ScopedDataFolder dataFolder_{dir_.WideChild("data")};
  std::unique_ptr<EngineRun> run_;
};

// A new controller only waits, and with an empty data folder it reports that it uses default
// settings. StartNow does not wait for the delay timer: the state, the dispatchers and the files
// are checked right after it returns, with no timer advanced.
TEST_F(Controller, StartsDelayedUntilStartNowThenRuns) {
  EngineRun& run = Make();
  KeptoraController& controller = *run.controller;
  EXPECT_FALSE(controller.started());
  EXPECT_FALSE(controller.active());
  EXPECT_NE(run.out.str().find("Configuration file doesn't exist. Using default settings.\nUse Online Backup -h for usage info.\n"),
            std::string::npos);
  controller.StartNow();
  EXPECT_TRUE(controller.started());
  EXPECT_TRUE(controller.active());
  EXPECT_EQ(run.dispatcherStarts, 1);
  EXPECT_EQ(run.messages.texts.back(), L"InitializingBackup...");
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("data/runtimeConf.cppma")));
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("data/log.txt")));
}

TEST_F(Controller, TheDelayTimerStartsTheBackupByItself) {
  EngineRun& run = Make(false, true);
  KeptoraController& controller = *run.controller;
  // Pins the delay of a very fast start between two points: not yet over after 14000 ms, over
  // after 15000 ms.
  run.timers.Advance(std::chrono::milliseconds(14000));
  EXPECT_FALSE(controller.started());
  run.timers.Advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(controller.started());
  EXPECT_TRUE(controller.active());
}

TEST_F(Controller, SuspendingTwicePublishesOnceAndStopRunsOnce) {
  EngineRun& run = Make();
  KeptoraController& controller = *run.controller;
  controller.StartNow();
  // Drops the messages of the start, so that the list below holds only what suspending publishes.
  run.messages.texts.clear();
  controller.Suspend();
  EXPECT_EQ(run.messages.texts, (std::vector<std::wstring>{L"Suspending...", L"BackupSuspended"}));
  controller.Suspend();
  EXPECT_EQ(run.messages.texts.size(), 2u) << "a suspended backup publishes nothing more";

  // The settings file serves as the trace of a stop. It is removed before each call: the first
  // Stop writes it again, and after the second it stays missing.
  std::filesystem::remove(dir_.Child("data/prop.cppma"));
  controller.Stop();
  EXPECT_TRUE(controller.stopping());
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("data/prop.cppma")));
  std::filesystem::remove(dir_.Child("data/prop.cppma"));
  controller.Stop();
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("data/prop.cppma"))) << "the second Stop returns at once";
}

TEST_F(Controller, StopEndsEveryTimerAndWorkerBeforeItSaves) {
  EngineRun& run = Make();
  KeptoraController& controller = *run.controller;
  controller.StartNow();
  // Makes sure that timers are running at all; otherwise the zero found after the stop would prove
  // nothing.
  ASSERT_GT(run.timers.ActiveCount(), 0u);
  run.events.clear();
  controller.Stop();
  // The order is the point: whatever could still change the queues is ended first, and the state
  // is saved last, when no timer is left to touch it.
  EXPECT_EQ(run.events, (std::vector<std::string>{"login check cancelled", "watcher stopped", "dispatchers stopped",
                                                  "state saved with 0 timers"}));
  EXPECT_EQ(run.timers.ActiveCount(), 0u);
  EXPECT_FALSE(run.queue.crawler()->IsCrawling());
  // An hour would set off any timer still scheduled, and its work could show as a fifth event.
  run.timers.Advance(std::chrono::hours(1));
  EXPECT_EQ(run.events.size(), 4u) << "nothing ticks after the stop";
  EXPECT_TRUE(controller.StateSavedAtStop());
}

// The exit status tells a stop that lost the queues or the history.
TEST_F(Controller, AStopThatCannotSaveTheStateSaysSo) {
  EngineRun& run = Make();
  run.controller->StartNow();
  // Switched on after the start, so that it is the stop that meets the full disk.
  run.stateStore.failing = true;
  run.controller->Stop();
  EXPECT_FALSE(run.controller->StateSavedAtStop());
}

// A settings file that cannot be read is never overwritten: it is kept
// aside, the last good copy is loaded, and the user is told which file
// failed and why.
TEST_F(Controller, ADamagedSettingsFileIsKeptAsideAndTheLastGoodCopyLoaded) {
  {
    // The first run leaves good settings behind. Its user name and folder differ from what a new
    // run is given, so finding them later shows that they came from the kept copy.
    EngineRun& first = Make();
    first.configuration.UserName = L"ann";
    first.configuration.FoldersToBackup = {L"/srv/photos"};
    first.controller->StartNow();
    first.controller->Stop();
  }
  const std::string damaged = "<?xml garbage";
  dir_.WriteFile("data/prop.cppma", damaged);
  EngineRun& run = Make();
  EXPECT_EQ(run.configuration.UserName, L"ann");
  EXPECT_EQ(run.configuration.FoldersToBackup, (std::vector<std::wstring>{L"/srv/photos"}));
  EXPECT_NE(run.err.str().find("Error reading configuration file\n" + dir_.Child("data/prop.cppma") + ": "),
            std::string::npos)
      << run.err.str();
  EXPECT_NE(run.err.str().find("Loaded the last good copy"), std::string::npos) << run.err.str();
  // The end of the kept file's name is not fixed, so the folder is searched by the beginning. One
  // such file has to be there, with the damaged content unchanged.
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Child("data"))) {
    if (entry.path().filename().string().starts_with("prop.cppma.damaged-")) {
      ++kept;
      EXPECT_EQ(dir_.ReadFile("data/" + entry.path().filename().string()), damaged);
    }
  }
  EXPECT_EQ(kept, 1);
  // A full start and stop after the recovery has to leave a settings file that a separate
  // Configuration can read, with the recovered user name in it.
  run.controller->StartNow();
  run.controller->Stop();
  Configuration reread(Platform::SystemEnvironment::Default());
  StartupOptions none;
  EXPECT_EQ(reread.Load(dir_.WideChild("data/prop.cppma"), none, Platform::FileSystem::Default()), L"");
  EXPECT_EQ(reread.UserName, L"ann");
}

TEST_F(Controller, ApplyingAConfigurationReactsOnlyToAChangedSet) {
  EngineRun& run = Make();
  KeptoraController& controller = *run.controller;
  Configuration& configuration = run.configuration;
  controller.StartNow();
  configuration.UserName = L"ann";
  controller.SaveRuntimeConfiguration();
  // The settings are brought to a known state first, in the runtime record and on disk, so that
  // the apply that follows finds no changed set.
  configuration.Save();
  controller.ApplyConfiguration(false, L"");
  EXPECT_FALSE(configuration.foldersChangedFromCommandline);
  const auto& excluded = configuration.ExcludeFolders;
  EXPECT_EQ(std::count(excluded.begin(), excluded.end(), run.dataFolder), 1) << "the data folder is appended";
  // Saved once more, now with the data folder among the excluded ones, so that the second apply
  // meets settings that already hold it and must not append it again.
  configuration.Save();
  run.events.clear();
  // The start count runs on through the whole run, so the test compares with the value taken here.
  // The event list, in contrast, was just cleared.
  const int starts = run.dispatcherStarts;
  controller.ApplyConfiguration(false, L"");
  EXPECT_EQ(std::count(excluded.begin(), excluded.end(), run.dataFolder), 1) << "and only once";
  EXPECT_GE(std::count(run.events.begin(), run.events.end(), "dispatchers stopped"), 1)
      << "the upload workers rest while the settings they read are replaced";
  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "login check cancelled"), 1)
      << "a login check in flight would read them on its own thread";
  EXPECT_EQ(run.dispatcherStarts, starts + 1) << "and go on afterwards";

  // A new user name changes the set: the queues are filtered again and the
  // crawler restarts; a file no longer selected leaves the queue. The
  // backup rests meanwhile, so that only the filter, not a crawl passing by
  // the stray file's folder, can take it out.
  controller.Suspend();
  Model::BackupQueueManager& queue = run.queue;
  FileQueueInfo stray;
  stray.path = dir_.WideChild("elsewhere/x.txt");
  // Goes straight into the tree, with a path outside the folder that is backed up, like an entry
  // left over from an earlier selection.
  queue.pending()->tree.Put(stray);
  // The counter-check: the same call with nothing changed has to leave the entry, so that its
  // removal below can be put down to the new user name.
  controller.ApplyConfiguration(false, L"");
  EXPECT_EQ(queue.pending()->tree.Count(), 1) << "an unchanged set filters nothing";
  configuration.UserName = L"bob";
  configuration.Save();
  controller.ApplyConfiguration(false, L"");
  EXPECT_FALSE(configuration.foldersChangedFromCommandline);
  EXPECT_EQ(queue.pending()->tree.Count(), 0);
}

// Applied settings reach the engine's own file at once, not only at its
// stop.
TEST_F(Controller, AnAppliedConfigurationIsKeptAtOnce) {
  EngineRun& run = Make();
  run.controller->StartNow();
  // The change is made in a copy, so the running settings can get the 42 only through the applied
  // file.
  Configuration other(run.configuration);
  other.ThrottleManual = 42;
  other.Save(Configuration::kRootElement, dir_.WideChild("other.cppma"));
  run.controller->ApplyConfiguration(false, dir_.WideChild("other.cppma"));
  Configuration reread(Platform::SystemEnvironment::Default());
  StartupOptions none;
  // Read from disk while the engine is still running; settings saved only at the stop would not
  // show the 42 here.
  reread.Load(dir_.WideChild("data/prop.cppma"), none, Platform::FileSystem::Default());
  EXPECT_EQ(reread.ThrottleManual, 42);
}

// The engine's own settings: from the data folder at the start (a value on
// the command line winning), and from beside an applied settings file, kept
// in the data folder and used by the next upload workers.
TEST_F(Controller, TheEnginesOwnSettingsAreLoadedAndTakenWhenApplied) {
  std::filesystem::create_directories(dir_.Child("data"));
  dir_.WriteFile("data/engine.conf", "UploadWorkers = 3\n");
  EngineRun& run = Make();
  EXPECT_EQ(run.engineSettings.UploadWorkers(), 3);
  // The file gave 3 at construction. With 5 now in the options, starting again has to put the 5 in
  // its place.
  run.options.uploadWorkers = 5;
  run.controller->Start(true, false);
  EXPECT_EQ(run.engineSettings.UploadWorkers(), 5) << "the command line wins";

  run.controller->StartNow();
  std::filesystem::create_directories(dir_.Child("new"));
  run.configuration.Save(Configuration::kRootElement, dir_.WideChild("new/prop.cppma"));
  dir_.WriteFile("new/engine.conf", "UploadWorkers = 6\n");
  const int starts = run.dispatcherStarts;
  // The options still hold the 5, yet the 6 from beside the applied file takes effect: an apply is
  // the later word. The workers have to be started anew, since the running ones were made with the
  // old count.
  run.controller->ApplyConfiguration(false, dir_.WideChild("new/prop.cppma"));
  EXPECT_EQ(run.engineSettings.UploadWorkers(), 6);
  EXPECT_EQ(run.dispatcherStarts, starts + 1) << "new workers, made with the new count";
  // Compared with the text EngineSettings writes for 6, as the data folder receives the settings
  // and need not repeat the applied line.
  EXPECT_EQ(dir_.ReadFile("data/engine.conf"), EngineSettings{6}.Text());

  // A damaged file beside changes nothing, and says why.
  dir_.WriteFile("new/engine.conf", "UploadWorkers = 99\n");
  // With 99 outside the range of 1 to 16 the file is refused, the 6 stays in use, and the reason
  // has to be found in the log.
  run.controller->ApplyConfiguration(false, dir_.WideChild("new/prop.cppma"));
  EXPECT_EQ(run.engineSettings.UploadWorkers(), 6);
  EXPECT_NE(dir_.ReadFile("data/log.txt").find("UploadWorkers takes a whole number from 1 to 16"), std::string::npos);
  // Settings applied with no file beside leave them as they are.
  std::filesystem::remove(dir_.Child("new/engine.conf"));
  run.controller->ApplyConfiguration(false, dir_.WideChild("new/prop.cppma"));
  EXPECT_EQ(run.engineSettings.UploadWorkers(), 6);
}

TEST_F(Controller, AccountProblemsPromptOncePerDay) {
  EngineRun& run = Make();
  run.engine.accountProblem.Fire(OnAccountProblemTag{});
  clock_.AdvanceSeconds(3600);
  run.engine.accountProblem.Fire(OnAccountProblemTag{});
  EXPECT_EQ(run.ui.accountPrompts, 1);
  // The third report comes 3600 + 86401 = 90001 seconds after the prompt and 86401 after the
  // report that was held back. Both are more than the 86400 seconds of a day, so the second prompt
  // is due by either count.
  clock_.AdvanceSeconds(86401);
  run.engine.accountProblem.Fire(OnAccountProblemTag{});
  EXPECT_EQ(run.ui.accountPrompts, 2);
}

// Each step is a new process over the same data folder.
TEST_F(Controller, AServiceSuspendedByItsUserComesBackSuspended) {
  EngineRun& first = Make(true);
  first.controller->StartNow();
  EXPECT_FALSE(first.controller->active()) << "a first service start waits for the user interface";
  // Set directly in the runtime settings, in place of a request from the user interface. Stop has
  // to save it, as the next run can learn it only from the data folder.
  first.runtime.StatusRunning = 1;  // the user starts the backup
  first.controller->Stop();

  EngineRun& second = Make(true);
  second.controller->StartNow();
  EXPECT_TRUE(second.controller->active());
  // The same path the other way round: a service that came up active is stopped with 0, and the
  // third run has to find that value.
  second.runtime.StatusRunning = 0;  // the user suspends it
  second.controller->Stop();

  EngineRun& third = Make(true);
  third.controller->StartNow();
  EXPECT_FALSE(third.controller->active()) << "suspended before the stop, suspended after the start";
}

// The history is loaded at the first start and saved at the stop; a missing
// one is reported and a new one begun, and one that cannot be saved costs
// neither the queue state nor the stop.
TEST_F(Controller, TheHistoryLivesAcrossRunsAndItsFailuresCostNothingElse) {
  {
    EngineRun& first = Make();
    EXPECT_NE(first.out.str().find("Error deserializing backupLog"), std::string::npos) << first.out.str();
    // With nothing to load, the history begins with one cycle of its own, which is in its starting
    // state.
    EXPECT_EQ(first.history.Count(), 1);
    EXPECT_EQ(first.history.CurrentStatus(), Model::CycleStatus::Starting);
    first.controller->StartNow();
    first.history.MarkActive();
    first.results.backupComplete.Fire();  // the controller completes the cycle
    EXPECT_EQ(first.history.CurrentStatus(), Model::CycleStatus::Completed);
    // Adds a second cycle, so that the next run can tell a loaded history, which has two, from a
    // newly begun one, which has one.
    first.history.StartNewCycle();
    first.controller->Stop();
    EXPECT_TRUE(first.controller->StateSavedAtStop());
  }
  {
    EngineRun& second = Make();
    EXPECT_EQ(second.out.str().find("Error deserializing backupLog"), std::string::npos) << second.out.str();
    // Asserted, not only expected: the next line asks for cycle 1, which a shorter history would
    // not have.
    ASSERT_EQ(second.history.Count(), 2);
    EXPECT_EQ(second.history.GetCycle(1)->Record().Status, Model::CycleStatus::Completed);
    second.controller->StartNow();
    // Set after the history was loaded, so that it is the save at the stop that fails.
    second.fileSystem.renameFails = true;
    second.events.clear();
    second.controller->Stop();
    // The failed history must not cut the stop short: the queue state is still saved, with the
    // timers already ended.
    EXPECT_EQ(second.events.back(), "state saved with 0 timers");
    EXPECT_NE(dir_.ReadFile("data/log.txt").find("Error serializing backupLog"), std::string::npos);
    EXPECT_TRUE(second.controller->stopping());
    EXPECT_FALSE(second.controller->StateSavedAtStop()) << "the history was lost";
  }
}

// A folder in the working folder (the build tree): the temporary folder's
// files are never selected.
struct SelectableFolder {
  // Members are initialised before the constructor's body runs, so `path` is complete here
  // although it is declared last.
  SelectableFolder() { std::filesystem::create_directories(path); }
  ~SelectableFolder() { std::filesystem::remove_all(path); }
  std::wstring Wide(const std::string& name) const { return Ostrel::Text::Utf8ToWide((path / name).string()); }
  // Makes the folders above the file as well, so that a test can write "renamed/x.txt" in one
  // step.
  void Write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << text;
  }
  // The process number in the name keeps test processes that run side by side out of each other's
  // folder.
  const std::filesystem::path path =
      std::filesystem::current_path() / ("controller-watch-" + std::to_string(::getpid()));
};

// What the watcher reports becomes queue work, unless watching is off.
TEST_F(Controller, WatchedChangesAndRenamesReachTheQueues) {
  SelectableFolder files;
  EngineRun& run = Make();
  run.configuration.FoldersToBackup = {Ostrel::Text::Utf8ToWide(files.path.string())};
  run.controller->StartNow();
  run.controller->Suspend();  // no crawl passes by meanwhile
  // The engine never backs up the temporary folder, where the build tree
  // may lie: the rules here name one that does not exist.
  run.selection.BuildSystemExclusions({run.dataFolder, L"/nonexistent-temp", L""}, {});
  Model::BackupQueueManager& queue = run.queue;
  // Tells whether a path is pending. A caller that wants to look at the entry, for its priority,
  // passes `info`; for the others a local object takes it.
  auto queued = [&queue](const std::wstring& path, FileQueueInfo* info = nullptr) {
    FileQueueInfo found;
    return queue.pending()->Get(path, info != nullptr ? info : &found);
  };

  files.Write("new.txt", "new");
  // The same report is sent twice with only this switch changed in between, so the switch alone
  // decides whether the file is queued.
  run.configuration.enable2FileSystemWatch = false;
  run.watcherRelay->changed.Fire(files.Wide("new.txt"), false);
  EXPECT_FALSE(queued(files.Wide("new.txt"))) << "watching is off";
  run.configuration.enable2FileSystemWatch = true;
  run.watcherRelay->changed.Fire(files.Wide("new.txt"), false);
  EXPECT_TRUE(queued(files.Wide("new.txt")));

  // A file renamed: the new name queued ahead, the old one gone.
  FileQueueInfo old;
  // No file of this name is written: after a rename the old name is gone from the disk, and only
  // its queue entry is left to clear.
  old.path = files.Wide("a.txt");
  queue.pending()->Add(old);
  // Both files get the same content, so a difference in priority cannot come from their sizes.
  files.Write("b.txt", "renamed");
  files.Write("c.txt", "renamed");
  FileQueueInfo plain;
  // An ordinary change, queued to have a priority to measure the renamed file against.
  run.watcherRelay->changed.Fire(files.Wide("c.txt"), false);
  ASSERT_TRUE(queued(files.Wide("c.txt"), &plain));
  run.watcherRelay->nameChanged.Fire(nullptr, files.Wide("a.txt"), files.Wide("b.txt"));
  FileQueueInfo renamed;
  ASSERT_TRUE(queued(files.Wide("b.txt"), &renamed));
  // The ratio is tested and not the values themselves: a renamed file has to stand at about twice
  // the priority of a changed one, anywhere from 1.99 to 2.01 times.
  EXPECT_NEAR(renamed.priority / plain.priority, 2.0, 0.01);
  EXPECT_FALSE(queued(files.Wide("a.txt")));

  // A folder renamed: what was queued under the old name goes.
  FileQueueInfo inside;
  inside.path = files.Wide("old/x.txt");
  // The same entry goes into the pending and the done queue, because the rename of its folder has
  // to clear the old path from both.
  queue.pending()->Add(inside);
  queue.done()->Add(inside);
  files.Write("renamed/x.txt", "x");
  run.watcherRelay->nameChanged.Fire(nullptr, files.Wide("old"), files.Wide("renamed"));
  EXPECT_FALSE(queued(files.Wide("old/x.txt")));
  FileQueueInfo done;
  EXPECT_FALSE(queue.done()->Get(files.Wide("old/x.txt"), &done));
}

// The watcher reports on its own thread while an apply replaces the
// settings it reads: the report waits for the whole new settings (a thread
// sanitizer sees the race otherwise).
TEST_F(Controller, WatchedChangesNeverReadSettingsHalfReplaced) {
  SelectableFolder files;
  EngineRun& run = Make();
  run.configuration.FoldersToBackup = {Ostrel::Text::Utf8ToWide(files.path.string())};
  run.controller->StartNow();
  run.controller->Suspend();
  // Done before the watcher thread exists, as are the save and the file below, so that during the
  // race only the applies touch the settings.
  run.selection.BuildSystemExclusions({run.dataFolder, L"/nonexistent-temp", L""}, {});
  run.configuration.Save();
  files.Write("new.txt", "new");
  {
    // A jthread asks its thread to stop and joins it when the block ends. The check after the
    // block therefore runs with no report under way.
    std::jthread watcher([relay = run.watcherRelay.get(), path = files.Wide("new.txt")](std::stop_token stop) {
      while (!stop.stop_requested()) relay->changed.Fire(path, false);
    });
    // Repeated against an unbroken stream of reports, so that applies and reports have many
    // chances to overlap.
    for (int i = 0; i < 20; ++i) run.controller->ApplyConfiguration(false, L"");
  }
  FileQueueInfo found;
  // The reports must also have had their effect: losing the file would not be a valid way to avoid
  // the race.
  EXPECT_TRUE(run.queue.pending()->Get(files.Wide("new.txt"), &found));
}

// The servers' commands wait on the command queue and run on the main loop.
TEST_F(Controller, RemoteCommandsRunFromTheQueueAndStartOnlyWhenSuspended) {
  EngineRun& run = Make();
  KeptoraController& controller = *run.controller;
  controller.StartNow();
  RemoteCommandsExecuterImpl executer(controller, run.commands, run.log);
  // Taken once the backup is running, so that each later comparison counts only the starts the
  // commands caused.
  const int starts = run.dispatcherStarts;

  executer.Execute(Network::ServerRemoteCommandsExecuter::Start);
  // An unknown number is dropped when it is given and never queued, which is why one command is
  // waiting and not two.
  executer.Execute(7);  // no such command
  EXPECT_EQ(run.commands.Size(), 1u);
  run.commands.ExecuteAll();
  EXPECT_TRUE(controller.active());
  EXPECT_EQ(run.dispatcherStarts, starts) << "a running backup is left as it is";

  executer.Execute(Network::ServerRemoteCommandsExecuter::Stop);
  EXPECT_TRUE(controller.active()) << "nothing runs before the main loop takes it";
  run.commands.ExecuteAll();
  EXPECT_FALSE(controller.active());

  executer.Execute(Network::ServerRemoteCommandsExecuter::Start);
  run.commands.ExecuteAll();
  EXPECT_TRUE(controller.active());
  EXPECT_EQ(run.dispatcherStarts, starts + 1);

  // A restart works on a running backup, unlike a start: it brings one more start of the
  // dispatchers, the second since the count was taken.
  executer.Execute(Network::ServerRemoteCommandsExecuter::Restart);
  run.commands.ExecuteAll();
  EXPECT_TRUE(controller.active());
  EXPECT_EQ(run.dispatcherStarts, starts + 2);
}

TEST_F(Controller, TheInactivityTimerKeepsItsValueWhenIdleTimeIsUnknown) {
  EngineRun& run = Make();
  // Milliseconds become whole seconds with the rest dropped: 42500 gives 42, not 43.
  run.services.idle = 42'500;
  run.timers.Advance(std::chrono::milliseconds(10000));
  EXPECT_EQ(run.controller->inactiveTimer().idleSeconds, 42);
  // From here the idle time is unknown. The next tick has to leave the 42 standing and not take
  // the missing answer for zero seconds.
  run.services.idle.reset();
  run.timers.Advance(std::chrono::milliseconds(10000));
  EXPECT_EQ(run.controller->inactiveTimer().idleSeconds, 42);
}

}  // namespace
