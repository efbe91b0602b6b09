#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/DateTime.h"

class DiagnosticLog;

namespace KeptoraNative {

// Trouble the user must see where he looks (the status, keptoractl), not
// only in log.txt: servers that do not answer, an account they refuse,
// files or folders that cannot be read, state that cannot be saved. The
// parts that meet it report it here as it begins and ends; the status reads
// what holds now. Any thread.
class EngineTrouble {
 public:
  // Unreadable paths kept by name; more are not told apart.
  static constexpr size_t kUnreadableKept = 10000;

  struct Outage {
    Utility::DateTime since;
    std::wstring lastError;
    int64_t failedAttempts = 0;
  };
  struct AccountProblem {
    Utility::DateTime since;
    std::wstring reason;
  };
  // Folders and files that were not taken into the queue because they could
  // not be read, and the last file or folder that could not be read at all
  // (queued files included).
  struct Unreadable {
    int64_t notQueued = 0;
    std::wstring lastPath;
    std::wstring lastReason;
    Utility::DateTime lastTime;
  };
  enum class Saved { QueueState, Settings, History };
  struct SaveFailure {
    Saved what = Saved::QueueState;
    Utility::DateTime since;
    std::wstring reason;
  };
  struct Snapshot {
    std::optional<Outage> outage;
    std::optional<AccountProblem> account;
    Unreadable unreadable;
    std::optional<SaveFailure> save;
  };

  // The servers did not answer (`error`, empty when the attempt adds
  // nothing new). The first report of an outage is logged; later ones are
  // only counted, so an outage costs two lines in the log.
  void ServerUnreachable(const std::wstring& error, DiagnosticLog& log);
  // The servers answered a request sent at `askedAt`: an outage seen
  // before then ends, and its end is logged with how long it lasted and
  // how many attempts failed.
  void ServerReachable(DiagnosticLog& log, Utility::DateTime askedAt);
  bool Offline() const;

  void AccountRefused(const std::wstring& reason);
  void AccountAccepted();

  // `path` could not be read; `queued` when it is in the queue already (its
  // failure is counted there).
  void CannotRead(const std::wstring& path, const std::wstring& reason, bool queued);
  // `path` was read after all, or is gone. Costs two atomic loads while
  // nothing is unreadable.
  void Readable(const std::wstring& path);
  int64_t NotQueuedUnreadable() const;

  void SaveFailed(Saved what, const std::wstring& reason);
  void SaveSucceeded(Saved what);

  Snapshot Now() const;

 private:
  mutable std::mutex lock_;
  std::optional<Outage> outage_;
  std::optional<AccountProblem> account_;
  // Counted by path; only the last one's reason is shown.
  std::set<std::wstring> unreadable_;
  std::atomic<size_t> unreadableCount_{0};
  std::atomic<bool> anyLastUnreadable_{false};
  std::wstring lastUnreadablePath_;
  std::wstring lastUnreadableReason_;
  Utility::DateTime lastUnreadableTime_;
  std::optional<SaveFailure> saves_[3];
};

// What could not be saved, as the user reads it.
std::wstring SavedName(EngineTrouble::Saved what);

}  // namespace KeptoraNative
