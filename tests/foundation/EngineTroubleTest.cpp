// What the status is told of trouble, and what the log is told of it.
#include "foundation/EngineTrouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "foundation/Clock.h"
#include "foundation/DiagnosticLog.h"
#include "tests/support/TempFolder.h"

namespace {

using KeptoraNative::EngineTrouble;
using KeptoraNative::Utility::DateTime;
using KeptoraNative::Utility::ManualClock;
using KeptoraNative::Utility::ScopedClock;

class Trouble : public testing::Test {
 protected:
  Trouble() : use_(clock_) { log_.SetFile(dir_.WideChild("log.txt"), L"", false); }

  std::string Log() const { return dir_.ReadFile("log.txt"); }
  size_t LogLines() const {
    const std::string text = Log();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  ManualClock clock_{DateTime::FromUnix(1'800'000'000)};
  ScopedClock use_;
  KeptoraTest::TempFolder dir_;
  std::ostringstream console_;
  DiagnosticLog log_{console_, Platform::FileSystem::Default(), std::locale::classic()};
  EngineTrouble trouble_;
};

// An outage costs two log lines however long it lasts; the status has its
// start, its attempts and the last error all along.
TEST_F(Trouble, AnOutageIsLoggedWhenItBeginsAndWhenItEndsOnly) {
  trouble_.ServerReachable(log_, DateTime::Now());
  EXPECT_EQ(LogLines(), 0u) << "no outage to end";
  const DateTime askedBefore = DateTime::Now();
  clock_.AdvanceSeconds(1);
  trouble_.ServerUnreachable(L"Connection refused", log_);
  const DateTime began = DateTime::Now();
  for (int second = 0; second < 60; ++second) {
    clock_.AdvanceSeconds(1);
    trouble_.ServerUnreachable(second == 30 ? L"Timed out" : L"", log_);
  }
  ASSERT_TRUE(trouble_.Offline());
  EngineTrouble::Snapshot now = trouble_.Now();
  ASSERT_TRUE(now.outage);
  EXPECT_EQ(now.outage->since.Raw(), began.Raw());
  EXPECT_EQ(now.outage->failedAttempts, 61);
  EXPECT_EQ(now.outage->lastError, L"Timed out") << "an attempt without an error of its own keeps the last";
  EXPECT_EQ(LogLines(), 1u) << Log();

  trouble_.ServerReachable(log_, askedBefore);
  EXPECT_TRUE(trouble_.Offline()) << "an answer to a request sent before the outage began ends nothing";
  trouble_.ServerReachable(log_, DateTime::Now());
  trouble_.ServerReachable(log_, DateTime::Now());
  EXPECT_FALSE(trouble_.Offline());
  EXPECT_EQ(LogLines(), 2u) << Log();
  EXPECT_NE(Log().find("after 60 s and 61 failed attempts"), std::string::npos) << Log();
}

// Paths the queue never took count once each, until they are read or
// gone; a queued file is counted by the queue, and only shown as the last.
TEST_F(Trouble, UnreadablePathsCountOnceUntilTheyAreRead) {
  trouble_.CannotRead(L"/a/locked", L"Permission denied", false);
  trouble_.CannotRead(L"/a/locked", L"Permission denied", false);
  trouble_.CannotRead(L"/a/folder", L"Permission denied", false);
  trouble_.CannotRead(L"/a/queued.txt", L"Input/output error", true);
  EXPECT_EQ(trouble_.NotQueuedUnreadable(), 2);
  EngineTrouble::Snapshot now = trouble_.Now();
  EXPECT_EQ(now.unreadable.lastPath, L"/a/queued.txt");
  EXPECT_EQ(now.unreadable.lastReason, L"Input/output error");

  trouble_.Readable(L"/a/locked");
  trouble_.Readable(L"/a/queued.txt");
  now = trouble_.Now();
  EXPECT_EQ(now.unreadable.notQueued, 1);
  EXPECT_EQ(now.unreadable.lastPath, L"") << "the last unreadable file was read after all";

  for (size_t i = 0; i < EngineTrouble::kUnreadableKept + 10; ++i) {
    trouble_.CannotRead(L"/many/" + std::to_wstring(i), L"Permission denied", false);
  }
  EXPECT_EQ(trouble_.NotQueuedUnreadable(), static_cast<int64_t>(EngineTrouble::kUnreadableKept));
}

// The status shows the oldest save that still fails, from its first
// failure; a success clears only its own kind.
TEST_F(Trouble, TheOldestFailingSaveIsShownUntilItSucceeds) {
  trouble_.SaveFailed(EngineTrouble::Saved::History, L"disk full");
  const DateTime first = DateTime::Now();
  clock_.AdvanceSeconds(10);
  trouble_.SaveFailed(EngineTrouble::Saved::QueueState, L"No space left on device");
  trouble_.SaveFailed(EngineTrouble::Saved::History, L"still full");
  EngineTrouble::Snapshot now = trouble_.Now();
  ASSERT_TRUE(now.save);
  EXPECT_EQ(now.save->what, EngineTrouble::Saved::History);
  EXPECT_EQ(now.save->since.Raw(), first.Raw());
  EXPECT_EQ(now.save->reason, L"still full");

  trouble_.SaveSucceeded(EngineTrouble::Saved::History);
  now = trouble_.Now();
  ASSERT_TRUE(now.save);
  EXPECT_EQ(now.save->what, EngineTrouble::Saved::QueueState);
  trouble_.SaveSucceeded(EngineTrouble::Saved::QueueState);
  EXPECT_FALSE(trouble_.Now().save);
}

}  // namespace
