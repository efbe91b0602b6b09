#include "crawler/CrawlJob.h"

#include <iostream>
#include <vector>

#include "config/EngineActivity.h"
#include "crawler/FolderLookahead.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "platform/Thread.h"

namespace KeptoraNative {

namespace {

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;
using Utility::DateTime;

constexpr int64_t kRestartAfterSeconds = 864000;  // ten days after a finished pass

}  // namespace

namespace {

// The thread object of the crawler thread running this code.
thread_local Crawler::CrawlThread* t_self = nullptr;
// Its look-ups ahead, when the manager takes examined files.
thread_local FolderLookahead* t_lookahead = nullptr;

}  // namespace

void Crawler::CrawlThread::Run() {
  struct Finish {
    Ostrel::Threading::ResetEvent& done;
    ~Finish() { done.Set(); }
  } finish{finished};
  job_.Body(*this);
}

CrawlJob::Environment CrawlJob::DefaultEnvironment() {
  return Environment{GetConfiguration(), GetStartupOptions(), Platform::FileSystem::Default(), std::cout,
                     DiagnosticLog::Instance(), PathRules::Native()};
}

CrawlJob::CrawlJob(CrawlerManager& manager, CrawlingState& state, Environment environment)
    : manager_(manager), state_(state), environment_(environment) {}

CrawlJob::~CrawlJob() {
  StopCrawler();
  std::lock_guard<std::mutex> hold(lock_);
  if (thread_) {
    thread_->stop = true;
    retired_.push_back(std::move(thread_));
  }
  ReapRetired(true);
}

void CrawlJob::ReapRetired(bool all) {
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (all || (*it)->finished.IsSet()) {
      (*it)->Join();
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
}

void CrawlJob::StartCrawler() {
  std::lock_guard<std::mutex> hold(lock_);
  stopRequested_ = true;
  wakeEvent_.Set();
  ReapRetired(false);
  if (thread_) {
    thread_->stop = true;
    if (thread_->finished.WaitFor(kStopWait)) {
      thread_->Join();
    } else {
      // A thread stuck in one file (a dead network mount) must not hold up
      // the engine; it ends at its next check, its own stop flag set.
      environment_.log.Write(L"The crawler did not stop within 10000 ms; a new crawler starts and the old one ends "
                             L"when it returns");
      retired_.push_back(std::move(thread_));
    }
    thread_.reset();
  }
  wakeEvent_.Reset();
  stopRequested_ = false;
  thread_ = std::make_unique<Crawler::CrawlThread>(*this);
  if (!thread_->StartThread()) {
    environment_.log.Write(L"Failed to start the crawler thread");
    thread_.reset();
  }
}

void CrawlJob::StopCrawler() {
  stopRequested_ = true;
  wakeEvent_.Set();
}

bool CrawlJob::WaitForThread(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> hold(lock_);
  ReapRetired(false);
  if (!thread_) return true;
  if (!thread_->finished.WaitFor(limit)) {
    environment_.log.Write(L"The crawler did not stop within " + std::to_wstring(limit.count()) +
                           L" ms; it ends at its next check");
    return false;
  }
  thread_->Join();
  thread_.reset();
  return true;
}

bool CrawlJob::Stopping() const { return stopRequested_ || (t_self != nullptr && t_self->stop); }

void CrawlJob::RequestRestart() { forceRestart_ = true; }

bool CrawlJob::AddFolderToCrawl(const std::wstring& path, bool forced, bool recursive) {
  Platform::FileInfo info;
  if (!environment_.fileSystem.GetInfo(WideToUtf8(path), Platform::LinkPolicy::NoFollow, &info).ok()) return true;
  if (info.kind != Platform::EntryKind::Directory) return false;
  if (!forced && !manager_.IsFolderToVisit(path)) return true;
  state_.AddDirectory(path, forced, recursive);
  passPending_ = true;
  return true;
}

void CrawlJob::Dump(std::initializer_list<std::wstring_view> parts) {
  // Joined only when asked for: the crawl passes here for every file.
  if (!environment_.options.dumpCrawler) return;
  std::wstring line;
  for (std::wstring_view part : parts) line += part;
  environment_.console << WideToUtf8(line) << "\n";
}

void CrawlJob::Body(Crawler::CrawlThread& self) {
  t_self = &self;
  std::unique_ptr<FolderLookahead> lookahead;
  if (manager_.TakesExaminedFiles()) lookahead = std::make_unique<FolderLookahead>(environment_.fileSystem, environment_.rules);
  t_lookahead = lookahead.get();
  struct Forget {
    ~Forget() { t_lookahead = nullptr; }
  } forget;
  Platform::LowerCurrentThreadToIdle();
  crawling_ = true;
  for (;;) {
    // The folder of the last step stays entered until the next one is, so
    // that a subfolder (the usual next folder of a depth-first walk) opens
    // by name; nothing stays open between passes.
    std::unique_ptr<Platform::FolderScope> entered;
    try {
      for (;;) {
        CheckAbort();
        CrawlStep(entered);
      }
    } catch (const Crawler::AbortCrawlException&) {
      entered.reset();
      if (!OnPassEnded()) return;
    }
  }
}

void CrawlJob::CheckAbort() {
  if (Stopping()) throw Crawler::AbortCrawlException(L"");
  manager_.Throttle();
}

void CrawlJob::CrawlStep(std::unique_ptr<Platform::FolderScope>& entered) {
  bool forced = false;
  const std::wstring dir = state_.NextDirectory(&forced);
  Dump({L"Dir to crawl: ", dir});
  if (dir.empty()) throw Crawler::AbortCrawlException(L"");

  if (!forced && !manager_.IsFolderToVisit(dir)) {
    Dump({L"Not to backup: ", dir});
    if (state_.IsForced(dir)) {
      state_.MarkCrawled(dir);
    } else {
      state_.RemoveDirectory(dir);
    }
    return;
  }

  const PathRules& rules = environment_.rules;
  const std::wstring pattern = rules.Join(dir, L"*");
  FolderLookahead* const lookahead = t_lookahead;
  // Ended on every way out (a stop raises): the next folder's batch must
  // not meet this one's.
  struct EndBatch {
    FolderLookahead* lookahead;
    ~EndBatch() {
      if (lookahead != nullptr) lookahead->End();
    }
  } endBatch{lookahead};
  try {
    const std::string nativeDir = WideToUtf8(dir);
    FolderLookahead::Listing ownListing;
    const FolderLookahead::Listing* listing = &ownListing;
    if (lookahead != nullptr) {
      listing = &lookahead->Begin(nativeDir);
    } else {
      // Entered first: the listing and every file's look-up start from the
      // open folder instead of walking its whole path again. The previous
      // folder's scope ends once this one has begun.
      entered = environment_.fileSystem.EnterFolder(nativeDir);
      ownListing.status = environment_.fileSystem.ListDirectory(nativeDir, &ownListing.entries);
      if (!ownListing.status.ok()) ownListing.entries.clear();
    }
    const std::vector<Platform::DirEntry>& entries = listing->entries;
    // A folder that cannot be listed (no right to, removed meanwhile) yields
    // nothing; the log says which one, or its files would go missing
    // without a trace.
    if (!listing->status.ok()) {
      const std::wstring reason = Utf8ToWide(listing->status.message());
      environment_.log.Write(L"Error while crawling " + dir + L": " + reason);
      // A folder removed meanwhile is no trouble: it has nothing to back up.
      manager_.OnFolderListed(dir, listing->status.kind() == Platform::ErrorKind::NotFound ? nullptr : &reason);
    } else {
      manager_.OnFolderListed(dir, nullptr);
    }

    Dump({L"Enumerating directories in: ", pattern, L" - ", dir});
    std::vector<std::wstring> subdirectories;
    for (const auto& entry : entries) {
      if (entry.kind != Platform::EntryKind::Directory) continue;
      std::wstring name = Utf8ToWide(entry.name);
      if (environment_.options.dumpCrawler) environment_.log.Write(L"Adding " + name + L" for crawling");
      subdirectories.push_back(dir.empty() ? name : rules.Join(dir, name));
      Dump({L"Crawler adding directory to queue: ", subdirectories.back()});
    }
    state_.AddDirectories(subdirectories, false, forced);
    if (lookahead != nullptr) {
      // The thread reads the folder that comes next while this one's files
      // are queued.
      const std::wstring next = state_.NextDirectoryAfter(dir);
      if (!next.empty()) lookahead->Expect(WideToUtf8(next));
    }

    if (!forced && !manager_.IsFolderToCrawl(dir)) {
      Dump({L"Folder is not to crawl: ", pattern, L" / ", dir});
    } else if (lookahead != nullptr) {
      QueueFilesLookingAhead(dir, entries, forced, *lookahead);
    } else {
      for (const auto& entry : entries) {
        if (entry.kind == Platform::EntryKind::Directory) continue;
        std::wstring path = rules.Join(dir, Utf8ToWide(entry.name));
        Dump({L"Crawler adding file to queue: ", path});
        CheckAbort();
        // A listed regular file needs no second look at its kind; links and
        // special files go the long way, which follows a link only to a
        // regular file it may back up and logs what it skips.
        if (entry.kind == Platform::EntryKind::Regular) {
          manager_.AddListedFile(path, NativePathIn(rules, nativeDir, entry.name), forced);
        } else {
          manager_.AddFile(path, forced);
        }
      }
    }
  } catch (const Crawler::AbortCrawlException&) {
    throw;
  } catch (const std::exception& e) {
    environment_.log.Write(L"Error while crawling " + dir + L": " + Utf8ToWide(e.what()));
  }
  state_.MarkCrawled(dir);
}

void CrawlJob::QueueFilesLookingAhead(const std::wstring& dir, const std::vector<Platform::DirEntry>& entries,
                                      bool forced, FolderLookahead& lookahead) {
  const PathRules& rules = environment_.rules;
  size_t next = 0;  // the next regular file's place in the listing
  for (const Platform::DirEntry& entry : entries) {
    if (entry.kind == Platform::EntryKind::Directory) continue;
    std::wstring path = rules.Join(dir, Utf8ToWide(entry.name));
    Dump({L"Crawler adding file to queue: ", path});
    CheckAbort();
    if (entry.kind != Platform::EntryKind::Regular) {
      // Links and special files go the long way, which follows a link only
      // to a regular file it may back up and logs what it skips.
      manager_.AddFile(path, forced);
      continue;
    }
    const size_t index = next++;
    // Every regular file is looked up ahead: one the selection leaves out
    // costs a look-up for nothing on the other thread, and spares a second
    // pass over the names here.
    if (!manager_.WantsListedFile(path, forced)) continue;
    manager_.AddExaminedFile(path, lookahead.At(index), forced);
  }
}

bool CrawlJob::OnPassEnded() {
  crawling_ = false;
  if (Stopping()) return false;
  Configuration& configuration = environment_.configuration;
  bool restarted = false;
  if (passPending_) {
    passPending_ = false;
    configuration.backupStatistics.dateCrawlingLastFinished = DateTime::Now();
    environment_.log.Write(L"Crawl pass finished");
  } else if (ShouldRestart()) {
    environment_.log.Write(L"---- Restarting crawler ---- ");
    Restart();
    for (const auto& folder : configuration.FoldersToBackup) state_.AddDirectory(folder, false, true);
    restarted = true;
  }
  // The pause keeps an idle crawler from spinning on an empty work list; a
  // restart has just filled it, so the new pass begins at once.
  if (!restarted) wakeEvent_.WaitFor(std::chrono::milliseconds(2000));
  if (Stopping()) return false;
  crawling_ = true;
  return true;
}

bool CrawlJob::ShouldRestart() {
  if (forceRestart_) {
    environment_.log.Write(L"Forcing immediate restart of crawler");
    forceRestart_ = false;
    return true;
  }
  const Configuration& configuration = environment_.configuration;
  const int64_t interval = environment_.options.veryFast ? 2 : 900;
  const DateTime now = DateTime::Now();
  auto longerAgoThan = [&now](DateTime time, int64_t seconds) {
    return !time.IsSet() || now.SecondsSince(time) > seconds;
  };
  return longerAgoThan(configuration.backupStatistics.dateCrawlingLastFinished, kRestartAfterSeconds) &&
         longerAgoThan(LastUIContact(), interval) && configuration.enable2FileSystemWatch;
}

void CrawlJob::Restart() {
  passPending_ = true;
  state_.AddDirectories(environment_.configuration.FoldersToBackup, false, false);
  environment_.configuration.backupStatistics.dateCrawlingLastStarted = DateTime::Now();
}

}  // namespace KeptoraNative
