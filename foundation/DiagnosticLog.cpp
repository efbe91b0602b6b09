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
std::tm BreakDownUtc(int64_t unixSeconds) {
  int64_t days = unixSeconds / 86400;
  int64_t secondsOfDay = unixSeconds % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  // Civil date from a day count (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  std::tm fields{};
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = static_cast<int>(month - 1);
  fields.tm_mday = static_cast<int>(day);
  fields.tm_hour = static_cast<int>(secondsOfDay / 3600);
  fields.tm_min = static_cast<int>(secondsOfDay % 3600 / 60);
  fields.tm_sec = static_cast<int>(secondsOfDay % 60);
  fields.tm_wday = static_cast<int>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  return fields;
}

}  // namespace

LogFileSystem::LogFileSystem(const std::wstring& path, bool loggingEnabled, Platform::FileSystem& fileSystem)
    : path_(loggingEnabled ? Ostrel::Text::WideToUtf8(path) : std::string()), fileSystem_(fileSystem) {}

void LogFileSystem::Write(const std::wstring& text) {
  if (path_.empty()) return;
  std::string bytes = Ostrel::Text::WideToUtf8(text);
  std::lock_guard<std::mutex> hold(lock_);
  std::unique_ptr<Platform::File> file;
  if (fileSystem_.OpenAppend(path_, &file).ok()) {
    size_t written = 0;
    file->Write(bytes.data(), bytes.size(), &written);
    file->Close();  // closed before any rename below
  }
  if (writeCount_++ % kCheckEveryEntries == 0) RotateIfLarge();
}

void LogFileSystem::RotateIfLarge() {
  Platform::FileInfo info;
  if (!fileSystem_.GetInfo(path_, Platform::LinkPolicy::Follow, &info).ok()) return;
  if (info.size <= kRotateAboveBytes) return;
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

std::wstring DiagnosticLog::Timestamp() const {
  std::tm fields = BreakDownUtc(KeptoraNative::Utility::DateTime::Now().ToUnixSeconds());
  std::ostringstream out;
  out.imbue(locale_);
  out << std::put_time(&fields, "%x %X");
  return Ostrel::Text::Utf8ToWide(out.str());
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
  auto sink = std::make_shared<LogFileSystem>(path, loggingEnabled_, fileSystem_);
  std::wstring pending;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = sink;
    pending.swap(pending_);
  }
  if (!pending.empty()) Write(pending);
  if (writeTitle) Write(title);
}
