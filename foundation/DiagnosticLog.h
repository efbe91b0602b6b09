#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <locale>
#include <memory>
#include <mutex>
#include <string>

#include "platform/FileSystem.h"

namespace Ostrel {

// Where formatted log entries go. Implementations are called from any
// thread and serialise themselves.
class LogBase {
 public:
  virtual ~LogBase() = default;
  // Stores one formatted entry (it ends with its line end).
  virtual void Write(const std::wstring& text) = 0;
  virtual bool WantsTimestamp() const { return true; }
};

}  // namespace Ostrel

// The log file. Entries are UTF-8. The file stays open between entries, but
// every entry first checks that the path still names the open file: a file
// renamed, rotated or removed by someone else is followed by a new one at the
// path, as if the file were reopened for each entry. When the file passes
// 10 MiB it is rotated to ".old" and ".old2" (checked on every hundredth
// entry). Never raises: failures to open, write or rotate lose the entry and
// nothing else.
class LogFileSystem : public Ostrel::LogBase {
 public:
  static constexpr int64_t kRotateAboveBytes = 10'485'760;
  static constexpr uint32_t kCheckEveryEntries = 100;

  // With `loggingEnabled` false the file is never touched. The first entry
  // that cannot be written is reported on `problems` when given. A symbolic
  // link at `path` is never followed.
  LogFileSystem(const std::wstring& path, bool loggingEnabled,
                Platform::FileSystem& fileSystem = Platform::FileSystem::Default(),
                std::ostream* problems = nullptr);
  ~LogFileSystem() override;

  void Write(const std::wstring& text) override;

 private:
  // The open file when it is still the one at the path; otherwise the file
  // opened there now, or null when none can be. Under lock_.
  Platform::File* CurrentFile();
  void CloseFile();
  void RotateIfLarge();

  std::string path_;  // empty when logging is disabled
  Platform::FileSystem& fileSystem_;
  std::ostream* problems_;
  std::mutex lock_;                     // held for the whole of open, write and rotation
  std::unique_ptr<Platform::File> file_;  // guarded by lock_
  uint64_t device_ = 0;                 // which file file_ is; guarded by lock_
  uint64_t inode_ = 0;
  uint32_t writeCount_ = 0;             // guarded by lock_
  bool reported_ = false;               // guarded by lock_
};

// The process-wide log front. Entries written before a file is attached are
// kept and written, as one entry, when SetFile() attaches it. Any thread.
class DiagnosticLog {
 public:
  // The process's log, echoing to standard output. Never destroyed.
  static DiagnosticLog& Instance();

  // `locale` formats the time stamps; the user's locale by default.
  explicit DiagnosticLog(std::ostream& console,
                         Platform::FileSystem& fileSystem = Platform::FileSystem::Default(),
                         const std::locale& locale = UserLocale());
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Applies the start-up switches: `verbose` echoes every entry to the
  // console; `loggingEnabled` false keeps later-attached files from being
  // written.
  void Configure(bool verbose, bool loggingEnabled);

  // One entry; callers add no line end.
  void Write(const std::wstring& text);
  // "Message: " + text as one entry.
  void WriteMessage(const std::wstring& text);
  // Attaches the file at `path`, flushes what was kept, then writes `title`
  // as an entry when `writeTitle` is set.
  void SetFile(const std::wstring& path, const std::wstring& title, bool writeTitle);

  // The environment's locale, or the classic one when the environment names
  // a locale this machine does not have.
  static std::locale UserLocale();

  // The time stamp of an entry written now: the UTC date and time in the
  // user's locale's short formats.
  std::wstring Timestamp();

 private:
  std::ostream& console_;
  Platform::FileSystem& fileSystem_;
  std::locale locale_;
  std::atomic<bool> verbose_{false};
  std::atomic<bool> loggingEnabled_{true};

  std::mutex lock_;                       // guards sink_ and pending_
  std::shared_ptr<Ostrel::LogBase> sink_;  // shared: writers keep it while SetFile replaces it
  std::wstring pending_;
  std::mutex consoleLock_;  // keeps echoed lines whole

  // The last time stamp made: formatting through the locale costs far more
  // than an entry, and entries come many to a second.
  std::mutex stampLock_;
  int64_t stampSecond_ = 0;  // guarded by stampLock_
  std::wstring stampText_;   // guarded by stampLock_; empty until the first stamp
};
