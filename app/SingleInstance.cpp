#include "app/SingleInstance.h"

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// How often a lock on a file that its previous holder removed meanwhile is
// given up and taken again on the new file.
constexpr int kAttempts = 5;

}  // namespace

PidFileLock::PidFileLock(std::wstring path, Platform::FileSystem& fileSystem)
    : path_(std::move(path)), fileSystem_(fileSystem) {}

PidFileLock::~PidFileLock() {
  if (file_) file_->Close();
}

PidFileLock::Outcome PidFileLock::Acquire(int64_t pid, std::string* reason) {
  const std::string native = Ostrel::Text::WideToUtf8(path_);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::unique_ptr<Platform::File> file;
    Platform::Status status = fileSystem_.OpenOrCreate(native, &file);
    if (!status.ok()) {
      *reason = status.message();
      return Outcome::Failed;
    }
    status = file->TryLockExclusive();
    if (status.kind() == Platform::ErrorKind::Busy) {
      *reason = "'" + native + "' is locked by a running engine";
      return Outcome::HeldByAnother;
    }
    if (!status.ok()) {
      *reason = status.message();
      return Outcome::Failed;
    }
    // An engine that stops removes the file; a lock on the file it removed
    // while we opened it would guard nothing.
    Platform::FileInfo locked;
    Platform::FileInfo named;
    if (!file->GetInfo(&locked).ok() || !fileSystem_.GetInfo(native, Platform::LinkPolicy::NoFollow, &named).ok() ||
        locked.device != named.device || locked.inode != named.inode) {
      continue;
    }
    const std::string text = std::to_string(pid) + "\n";
    int64_t position = 0;
    size_t written = 0;
    status = file->Truncate(0);
    if (status.ok()) status = file->Seek(0, Platform::SeekOrigin::Begin, &position);
    if (status.ok()) status = file->Write(text.data(), text.size(), &written);
    if (!status.ok()) {
      *reason = status.message();
      return Outcome::Failed;
    }
    file_ = std::move(file);
    return Outcome::Locked;
  }
  *reason = "'" + native + "' was replaced again and again while it was being locked";
  return Outcome::Failed;
}

std::string PidFileWriteFailure(const PidFileLock& lock, const std::string& reason) {
  return "Error writing to pid file in " + Ostrel::Text::WideToUtf8(lock.path()) + "\n" + reason + "\n";
}

bool CheckSingleInstance(PidFileLock& lock, const Platform::SystemEnvironment& environment, std::ostream& out) {
  std::string reason;
  switch (lock.Acquire(environment.ProcessId(), &reason)) {
    case PidFileLock::Outcome::Locked:
      return true;
    case PidFileLock::Outcome::HeldByAnother:
      out << kAnotherInstance;
      break;
    case PidFileLock::Outcome::Failed:
      // No other engine was seen: the message says what went wrong instead.
      out << PidFileWriteFailure(lock, reason) << "The engine does not start.\n";
      break;
  }
  return false;
}

}  // namespace KeptoraNative
