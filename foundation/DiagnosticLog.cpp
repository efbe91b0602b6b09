/*
 * Formats log entries from any thread, keeps them in memory until a sink is attached, then passes
 * them to the log file and, when verbose, to the console. DiagnosticLog::Write picks up the sink
 * under a lock but writes after letting go of it; LogFileSystem serialises open, write and
 * rotation under a lock of its own. Configure has to run before SetFile for its logging switch to
 * reach that file, because the switch is read when the sink is built.
 */
#include "foundation/DiagnosticLog.h"

#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "foundation/Clock.h"
#include "foundation/TextConversion.h"
#include "platform/Thread.h"

namespace {

// Calendar fields of a UTC time, without the C library's shared state.
std::tm BreakDownUtc(KeptoraNative::Utility::DateTime time) {
  KeptoraNative::Utility::CivilTime civil = time.ToCivilUtc();
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  fields.tm_year = static_cast<int>(civil.year - 1900);
  fields.tm_mon = civil.month - 1;
  fields.tm_mday = civil.day;
  fields.tm_hour = civil.hour;
  fields.tm_min = civil.minute;
  fields.tm_sec = civil.second;
  fields.tm_wday = civil.weekday;
  return fields;
}

}  // namespace

LogFileSystem::LogFileSystem(const std::wstring& path, bool loggingEnabled, Platform::FileSystem& fileSystem,
                             std::ostream* problems)
    : path_(loggingEnabled ? Ostrel::Text::WideToUtf8(path) : std::string()),
      fileSystem_(fileSystem),
      problems_(problems) {}

LogFileSystem::~LogFileSystem() { CloseFile(); }

void LogFileSystem::CloseFile() {
  if (file_) file_->Close();
  file_.reset();
}

Platform::File* LogFileSystem::CurrentFile() {
  if (file_) {
    Platform::FileInfo atPath;
    // NoFollow describes the entry at the path itself, so a link put there does not pass for the
    // open file. Device and inode together tell whether it is the same file even when the name is
    // unchanged.
    if (fileSystem_.GetInfo(path_, Platform::LinkPolicy::NoFollow, &atPath).ok() &&
        atPath.kind == Platform::EntryKind::Regular && atPath.device == device_ && atPath.inode == inode_) {
      return file_.get();
    }
    CloseFile();
  }
  std::unique_ptr<Platform::File> file;
  Platform::Status opened = fileSystem_.OpenAppend(path_, &file);
  Platform::FileInfo info;
  // The identity is read from the opened file, not from the path, which could name another file by
  // now.
  if (opened.ok()) opened = file->GetInfo(&info);
  if (!opened.ok()) {
    if (!reported_ && problems_ != nullptr) {
      // Said once, so that a log that cannot be written (a link planted in
      // its place, say) is noticed without flooding the console.
      reported_ = true;
      *problems_ << "The log cannot be written: " << opened.message() << "\n" << std::flush;
    }
    return nullptr;
  }
  file_ = std::move(file);
  device_ = info.device;
  inode_ = info.inode;
  return file_.get();
}

void LogFileSystem::Write(const std::wstring& text) {
  if (path_.empty()) return;
  std::string bytes = Ostrel::Text::WideToUtf8(text);
  std::lock_guard<std::mutex> hold(lock_);
  if (Platform::File* file = CurrentFile()) {
    size_t written = 0;
    file->Write(bytes.data(), bytes.size(), &written);
  }
  // The count is tested before it grows, so the check runs after entries 1, 101, 201 and so on. A
  // log already too large at start-up is therefore rotated right after the first entry.
  if (writeCount_++ % kCheckEveryEntries == 0) RotateIfLarge();
}

void LogFileSystem::RotateIfLarge() {
  Platform::FileInfo info;
  if (!fileSystem_.GetInfo(path_, Platform::LinkPolicy::Follow, &info).ok()) return;
  if (info.size <= kRotateAboveBytes) return;
  CloseFile();
  // The oldest generation goes first: moving the log to ".old" before ".old" has moved on would
  // overwrite it. The results are ignored, since on early rotations neither older file need exist.
  fileSystem_.Delete(path_ + ".old2");
  fileSystem_.RenameOver(path_ + ".old", path_ + ".old2");
  fileSystem_.RenameOver(path_, path_ + ".old");
}

DiagnosticLog& DiagnosticLog::Instance() {
  static auto* log = new DiagnosticLog(std::cout);  // never destroyed: threads log until exit
  return *log;
}

std::locale DiagnosticLog::UserLocale() {
  try {
    return std::locale("");
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}

DiagnosticLog::DiagnosticLog(std::ostream& console, Platform::FileSystem& fileSystem, const std::locale& locale)
    : console_(console), fileSystem_(fileSystem), locale_(locale) {}

void DiagnosticLog::Configure(bool verbose, bool loggingEnabled) {
  verbose_ = verbose;
  loggingEnabled_ = loggingEnabled;
}

std::wstring DiagnosticLog::Timestamp() {
  const KeptoraNative::Utility::DateTime now = KeptoraNative::Utility::DateTime::Now();
  const int64_t second = now.ToUnixSeconds();
  std::lock_guard<std::mutex> hold(stampLock_);
  // Tested for difference, not for a later second, so a clock set back also gets a fresh stamp.
  if (stampText_.empty() || second != stampSecond_) {
    std::tm fields = BreakDownUtc(now);
    std::ostringstream out;
    out.imbue(locale_);
    out << std::put_time(&fields, "%x %X");
    stampText_ = Ostrel::Text::Utf8ToWide(out.str());
    stampSecond_ = second;
  }
  return stampText_;
}

void DiagnosticLog::Write(const std::wstring& text) {
  std::shared_ptr<Ostrel::LogBase> sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sink = sink_;
  }
  std::wstring entry;
  std::wstring timestamp;
  if (sink && sink->WantsTimestamp()) {
    timestamp = Timestamp();
    entry = timestamp + L" - ";
  }
  entry += L"Thread=" + std::to_wstring(Platform::CurrentThreadId()) + L": " + text + L"\n";
  if (!sink) {
    // Looks again under the lock, because SetFile may have attached a sink since the first look.
    // It would already have taken pending_, and text added now would be left behind. An entry
    // caught in this gap goes out without a time stamp.
    std::lock_guard<std::mutex> hold(lock_);
    if (!sink_) {
      pending_ += entry;
      return;
    }
    sink = sink_;  // attached meanwhile
  }
  sink->Write(entry);
  if (verbose_) {
    std::string line = Ostrel::Text::WideToUtf8(timestamp + L": " + text + L"\n");
    std::lock_guard<std::mutex> hold(consoleLock_);
    console_ << line << std::flush;
  }
}

void DiagnosticLog::WriteMessage(const std::wstring& text) { Write(L"Message: " + text); }

void DiagnosticLog::SetFile(const std::wstring& path, const std::wstring& title, bool writeTitle) {
  auto sink = std::make_shared<LogFileSystem>(path, loggingEnabled_, fileSystem_, &console_);
  std::wstring pending;
  {
    // Attaching the sink and taking the kept text under one lock leaves no gap: an entry is either
    // in the swapped text or finds the sink.
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = sink;
    pending.swap(pending_);
  }
  // Runs after the lock is released, since Write takes the same non-recursive mutex. The kept
  // entries get one common time stamp, that of the attachment.
  if (!pending.empty()) Write(pending);
  if (writeTitle) Write(title);
}
