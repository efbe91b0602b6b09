#include "foundation/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/TextConversion.h"
#include "platform/Thread.h"
#include "tests/support/TempFolder.h"

namespace {

using KeptoraNative::Utility::DateTime;
using KeptoraNative::Utility::ManualClock;
using KeptoraNative::Utility::ScopedClock;
using KeptoraTest::TempFolder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DiagnosticLogFile : public testing::Test {
 protected:
  DiagnosticLogFile() : use_(clock_), log_(console_, Platform::FileSystem::Default(), std::locale::classic()) {}

  ManualClock clock_{DateTime::FromUnix(1'709'251'198)};  // 2024-02-29 23:59:58 UTC
  ScopedClock use_;
  std::ostringstream console_;
  DiagnosticLog log_;
  TempFolder dir_;
  std::string thread_ = std::to_string(Platform::CurrentThreadId());
};

TEST_F(DiagnosticLogFile, EntriesBeforeTheFileComeFirstInOneAttachTimeEntry) {
  log_.Write(L"Online Backup service started");
  log_.Write(L"second early entry");
  clock_.AdvanceSeconds(3);
  log_.SetFile(dir_.WideChild("log.txt"), L"Online Backup log", true);
  log_.Write(L"after");
  log_.WriteMessage(L"hello");

  EXPECT_EQ(Ostrel::Text::WideToUtf8(log_.Timestamp()), "03/01/24 00:00:01") << "classic locale: %x %X";
  std::vector<std::string> lines = Lines(dir_.ReadFile("log.txt"));
  std::string prefix = "03/01/24 00:00:01 - Thread=" + thread_ + ": ";
  ASSERT_EQ(lines.size(), 6u) << dir_.ReadFile("log.txt");
  EXPECT_EQ(lines[0], prefix + "Thread=" + thread_ + ": Online Backup service started");
  EXPECT_EQ(lines[1], "Thread=" + thread_ + ": second early entry");
  EXPECT_EQ(lines[2], "") << "the kept text ends with its own line end";
  EXPECT_EQ(lines[3], prefix + "Online Backup log");
  EXPECT_EQ(lines[4], prefix + "after");
  EXPECT_EQ(lines[5], prefix + "Message: hello");
  EXPECT_EQ(console_.str(), "") << "no echo without --verbose";
}

TEST_F(DiagnosticLogFile, NonAsciiEntriesAreWrittenAsUtf8) {
  log_.SetFile(dir_.WideChild("log.txt"), L"", false);
  log_.Write(L"Datei f\u00FCr \u65E5\u672C");
  log_.Write(L"next");
  std::string text = dir_.ReadFile("log.txt");
  EXPECT_NE(text.find("Datei f\xC3\xBCr \xE6\x97\xA5\xE6\x9C\xAC\n"), std::string::npos);
  EXPECT_NE(text.find(": next\n"), std::string::npos);
}

TEST_F(DiagnosticLogFile, VerboseEchoesAndNoLoggingKeepsTheDiskClean) {
  log_.Configure(true, false);
  log_.Write(L"kept");  // no sink yet: kept, not echoed
  log_.SetFile(dir_.WideChild("log.txt"), L"title", true);
  log_.Write(L"shown");
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("log.txt")));
  std::vector<std::string> echoed = Lines(console_.str());
  ASSERT_EQ(echoed.size(), 4u) << console_.str();
  EXPECT_EQ(echoed[0], "02/29/24 23:59:58: Thread=" + thread_ + ": kept");
  EXPECT_EQ(echoed[2], "02/29/24 23:59:58: title");
  EXPECT_EQ(echoed[3], "02/29/24 23:59:58: shown");
}

// The file stays open between entries; whatever happens to the path between
// two entries, the second goes where a fresh open of the path would put it.
TEST_F(DiagnosticLogFile, AnEntryFollowsThePathNotTheFileLastWritten) {
  enum class Change { Renamed, Removed, LinkPlanted };
  for (Change change : {Change::Renamed, Change::Removed, Change::LinkPlanted}) {
    SCOPED_TRACE(static_cast<int>(change));
    TempFolder dir;
    std::ostringstream problems;
    LogFileSystem sink(dir.WideChild("log.txt"), true, Platform::FileSystem::Default(), &problems);
    sink.Write(L"first\n");
    dir.WriteFile("target", "");
    switch (change) {
      case Change::Renamed: std::filesystem::rename(dir.Child("log.txt"), dir.Child("moved")); break;
      case Change::Removed: std::filesystem::remove(dir.Child("log.txt")); break;
      case Change::LinkPlanted:
        std::filesystem::remove(dir.Child("log.txt"));
        std::filesystem::create_symlink(dir.Child("target"), dir.Child("log.txt"));
        break;
    }
    sink.Write(L"second\n");
    sink.Write(L"third\n");

    EXPECT_EQ(dir.ReadFile("target"), "") << "a link is never followed";
    if (change == Change::LinkPlanted) {
      EXPECT_NE(problems.str().find("The log cannot be written"), std::string::npos);
      EXPECT_EQ(Lines(problems.str()).size(), 1u) << "said once";
      continue;
    }
    EXPECT_EQ(dir.ReadFile("log.txt"), "second\nthird\n");
    if (change == Change::Renamed) {
      EXPECT_EQ(dir.ReadFile("moved"), "first\n");
    }
    EXPECT_EQ(problems.str(), "");
  }
}

TEST_F(DiagnosticLogFile, TheTimeStampMovesWithTheClock) {
  log_.SetFile(dir_.WideChild("log.txt"), L"", false);
  log_.Write(L"a");
  clock_.AdvanceSeconds(1);
  log_.Write(L"b");
  std::vector<std::string> lines = Lines(dir_.ReadFile("log.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 17), "02/29/24 23:59:58");
  EXPECT_EQ(lines[1].substr(0, 17), "02/29/24 23:59:59");
}

// The check runs on every hundredth entry, starting with the first.
TEST_F(DiagnosticLogFile, RotatesPastTenMebibytesWhileThreadsWrite) {
  const int64_t limit = LogFileSystem::kRotateAboveBytes;
  dir_.WriteFile("log.txt", std::string(limit + 1, 'x'));
  dir_.WriteFile("log.txt.old", "previous generation");
  dir_.WriteFile("log.txt.old2", "oldest generation");
  LogFileSystem sink(dir_.WideChild("log.txt"), true);

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) writers.emplace_back([&sink, t] {
    for (int i = 0; i < 50; ++i) sink.Write(L"writer " + std::to_wstring(t) + L" entry " + std::to_wstring(i) + L"\n");
  });
  for (auto& w : writers) w.join();

  EXPECT_EQ(dir_.ReadFile("log.txt.old2"), "previous generation");
  std::string old = dir_.ReadFile("log.txt.old");
  ASSERT_GT(old.size(), static_cast<size_t>(limit));
  EXPECT_EQ(old.find_first_not_of('x'), static_cast<size_t>(limit + 1)) << "the full file moved whole";
  std::string entries = old.substr(limit + 1) + dir_.ReadFile("log.txt");
  std::vector<std::string> lines = Lines(entries);
  EXPECT_EQ(lines.size(), 200u);
  std::regex whole("writer [0-3] entry [0-9]+");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(DiagnosticLogFile, ExactlyTenMebibytesIsNotRotated) {
  dir_.WriteFile("log.txt", std::string(LogFileSystem::kRotateAboveBytes - 1, 'x'));
  LogFileSystem sink(dir_.WideChild("log.txt"), true);
  sink.Write(L"y");
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("log.txt.old")));
  sink.Write(L"z");  // over the limit now, but the next check is 99 entries away
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("log.txt.old")));
}

}  // namespace
