#include "foundation/EngineTrouble.h"

#include "foundation/DiagnosticLog.h"

namespace KeptoraNative {

using Utility::DateTime;

void EngineTrouble::ServerUnreachable(const std::wstring& error, DiagnosticLog& log) {
  bool began = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!outage_) {
      outage_ = Outage{DateTime::Now(), L"", 0};
      began = true;
    }
    // An attempt that only found the servers still silent keeps the error
    // that told why.
    if (!error.empty()) outage_->lastError = error;
    outage_->failedAttempts += 1;
  }
  // "Do not answer", not "cannot be reached": a connection the server
  // dropped is as much a failed request as one it never took.
  if (began) log.Write(L"The servers do not answer: " + error);
}

void EngineTrouble::ServerReachable(DiagnosticLog& log, DateTime askedAt) {
  std::optional<Outage> ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // An answer to a question asked before the outage was seen says
    // nothing of the servers since.
    if (outage_ && askedAt.Raw() >= outage_->since.Raw()) ended.swap(outage_);
  }
  if (!ended) return;
  log.Write(L"The servers answer again, after " + std::to_wstring(DateTime::Now().SecondsSince(ended->since)) +
            L" s and " + std::to_wstring(ended->failedAttempts) + L" failed attempts; the last: " + ended->lastError);
}

bool EngineTrouble::Offline() const {
  std::lock_guard<std::mutex> hold(lock_);
  return outage_.has_value();
}

void EngineTrouble::AccountRefused(const std::wstring& reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!account_) account_ = AccountProblem{DateTime::Now(), L""};
  account_->reason = reason;
}

void EngineTrouble::AccountAccepted() {
  std::lock_guard<std::mutex> hold(lock_);
  account_.reset();
}

void EngineTrouble::CannotRead(const std::wstring& path, const std::wstring& reason, bool queued) {
  std::lock_guard<std::mutex> hold(lock_);
  lastUnreadablePath_ = path;
  lastUnreadableReason_ = reason;
  lastUnreadableTime_ = DateTime::Now();
  anyLastUnreadable_ = true;
  if (queued || unreadable_.size() >= kUnreadableKept) return;
  unreadable_.insert(path);
  unreadableCount_ = unreadable_.size();
}

void EngineTrouble::Readable(const std::wstring& path) {
  if (unreadableCount_.load(std::memory_order_relaxed) == 0 && !anyLastUnreadable_.load(std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  unreadable_.erase(path);
  unreadableCount_ = unreadable_.size();
  if (path == lastUnreadablePath_) {
    lastUnreadablePath_.clear();
    lastUnreadableReason_.clear();
    lastUnreadableTime_ = DateTime();
    anyLastUnreadable_ = false;
  }
}

int64_t EngineTrouble::NotQueuedUnreadable() const { return static_cast<int64_t>(unreadableCount_.load()); }

void EngineTrouble::SaveFailed(Saved what, const std::wstring& reason) {
  std::lock_guard<std::mutex> hold(lock_);
  std::optional<SaveFailure>& failure = saves_[static_cast<size_t>(what)];
  // Since the first failure in a row: the user wants to know how long
  // nothing was kept.
  if (!failure) failure = SaveFailure{what, DateTime::Now(), L""};
  failure->reason = reason;
}

void EngineTrouble::SaveSucceeded(Saved what) {
  std::lock_guard<std::mutex> hold(lock_);
  saves_[static_cast<size_t>(what)].reset();
}

EngineTrouble::Snapshot EngineTrouble::Now() const {
  std::lock_guard<std::mutex> hold(lock_);
  Snapshot snapshot;
  snapshot.outage = outage_;
  snapshot.account = account_;
  snapshot.unreadable =
      Unreadable{static_cast<int64_t>(unreadable_.size()), lastUnreadablePath_, lastUnreadableReason_, lastUnreadableTime_};
  // The oldest failure that still holds.
  for (const std::optional<SaveFailure>& failure : saves_) {
    if (failure && (!snapshot.save || failure->since.Raw() < snapshot.save->since.Raw())) snapshot.save = failure;
  }
  return snapshot;
}

std::wstring SavedName(EngineTrouble::Saved what) {
  switch (what) {
    case EngineTrouble::Saved::QueueState:
      return L"the queue state";
    case EngineTrouble::Saved::Settings:
      return L"the settings";
    case EngineTrouble::Saved::History:
      return L"the history";
  }
  return L"the state";
}

}  // namespace KeptoraNative
