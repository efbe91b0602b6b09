// What a failed file's result does to it: how final, how long the worker
// rests, and what changes in the queue.
#include "upload/RetryPolicy.h"

#include <gtest/gtest.h>

#include "foundation/ResultTypes.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;
using Utility::DateTime;

// A fixed instant keeps the decisions independent of the real clock. It lies far enough from zero
// that going back eight days, or comparing with a zero failure stamp, stays well in range.
const DateTime kNow = DateTime(DateTime::kTicksPerSecond * 13'000'000'000LL);

// An entry that has failed `streak` times in a row (the result just had
// recorded), backed up `daysAgo` days ago (never, when negative).
FileQueueInfo Failed(int32_t result, int streak, int64_t size = 1000, int daysAgo = 1) {
  FileQueueInfo entry;
  entry.path = L"/home/ana/a.txt";
  entry.size = size;
  // The record keeps the result and the streak in one signed byte each, so arguments must lie
  // within -128 and 127.
  entry.lastResult = static_cast<int8_t>(result);
  entry.resultStreak = static_cast<int8_t>(streak);
  // A negative daysAgo leaves the time at its default, which is how an entry without a backup
  // looks.
  if (daysAgo >= 0) entry.lastBackupTime = kNow.AddSeconds(-86400LL * daysAgo);
  return entry;
}

TEST(RetryPolicy, EachResultGetsItsLevelWaitAndQueueChange) {
  struct Case {
    const char* name;
    int32_t result;
    FileQueueInfo entry;
    DropReason drop;
    // Filled by position: level, waitMs, priorityFactor, removeFromQueue, useShadowCopy.
    RetryDecision expected;
    bool onNetworkFileSystem = false;
  };
  // Several rows pin a threshold from both sides. A snapshot needs a long streak and an old backup
  // together: 18 failures with a backup 8 days old ask for one, 18 with one 6 days old do not.
  // Twenty failures keep level 2 and the twenty-first gives level 3. The factor 0.54 for 204800
  // bytes is 0.6 of the 0.9 that a 1000-byte file gets.
  const Case cases[] = {
      {"suspended", Suspended, Failed(Suspended, 1), DropReason::None, {2, 0, 1.0, false, false}},
      {"refused segment, small file", TransferError, Failed(TransferError, 1), DropReason::None,
       {2, 0, 0.9, false, false}},
      {"refused segment, large file", TransferError, Failed(TransferError, 1, 204800), DropReason::None,
       {2, 0, 0.54, false, false}},
      {"file gone", FileNotFound, Failed(FileNotFound, 1), DropReason::None, {0, 100, 1.0, true, false}},
      {"unreadable", UnableToAccessFile, Failed(UnableToAccessFile, 1), DropReason::None,
       {1, 0, 0.9, false, false}},
      {"unreadable for long: a snapshot next time", UnableToAccessFile, Failed(UnableToAccessFile, 18, 1000, 8),
       DropReason::None, {1, 0, 1.0, false, true}},
      {"unreadable often but backed up lately", UnableToAccessFile, Failed(UnableToAccessFile, 18, 1000, 6),
       DropReason::None, {1, 0, 0.9, false, false}},
      {"unreadable often and never backed up: a snapshot too", UnableToAccessFile,
       Failed(UnableToAccessFile, 18, 1000, -1), DropReason::None, {1, 0, 1.0, false, true}},
      {"the file itself dropped", Skipped, Failed(Skipped, 1), DropReason::File, {0, 0, 0.9, false, false}},
      {"given way to another folder", Skipped, Failed(Skipped, 1), DropReason::Folder, {0, 0, 1.0, false, false}},
      {"server answer outside the protocol", ServerInternalError, Failed(ServerInternalError, 1), DropReason::None,
       {2, 0, 0.9, false, false}},
      {"twenty failures in a row: tried again", TransferError, Failed(TransferError, 20), DropReason::None,
       {2, 0, 0.9, false, false}},
      {"twenty-one: given up", TransferError, Failed(TransferError, 21), DropReason::None, {3, 0, 0.9, false, false}},
      {"twenty-one successes are no reason to give up", Suspended, Failed(Suspended, 21), DropReason::None,
       {2, 0, 1.0, false, false}},
      {"on a network file system: given up at the first failure", TransferError, Failed(TransferError, 1),
       DropReason::None, {3, 0, 0.9, false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stamp per row, because DecideRetry keeps the last server trouble in it. Shared
    // between rows at the same kNow, one row's server trouble could make a later row wait.
    std::atomic<int64_t> lastServerFailure{0};
    const RetryDecision decision =
        DecideRetry(c.result, c.entry, c.drop, kNow, lastServerFailure, c.onNetworkFileSystem);
    EXPECT_EQ(decision.level, c.expected.level);
    EXPECT_EQ(decision.waitMs, c.expected.waitMs);
    EXPECT_DOUBLE_EQ(decision.priorityFactor, c.expected.priorityFactor);
    EXPECT_EQ(decision.removeFromQueue, c.expected.removeFromQueue);
    EXPECT_EQ(decision.useShadowCopy, c.expected.useShadowCopy);
  }
}

// Server errors and account problems share one time stamp: a second one
// within two seconds, from whichever worker, rests five seconds.
TEST(RetryPolicy, ServerTroubleTwiceWithinTwoSecondsRestsFiveSeconds) {
  std::atomic<int64_t> last{0};
  const FileQueueInfo entry = Failed(ServerErrorMessage, 1, 300000);
  RetryDecision first = DecideRetry(ServerErrorMessage, entry, DropReason::None, kNow, last);
  EXPECT_EQ(first.waitMs, 0);
  EXPECT_DOUBLE_EQ(first.priorityFactor, 0.54);
  // One second after the first trouble, so the shared stamp is recent although the code differs.
  // The entry still holds ServerErrorMessage; the result passed in decides.
  RetryDecision account =
      DecideRetry(ProblemWithUserAccount, entry, DropReason::None, kNow.AddSeconds(1), last);
  EXPECT_EQ(account.waitMs, 5000);
  EXPECT_DOUBLE_EQ(account.priorityFactor, 1.0) << "an account problem leaves the priority";
  // Four seconds after the first trouble and three after the account problem, so outside the two
  // seconds whichever of them is counted from.
  RetryDecision later = DecideRetry(ServerErrorMessage, entry, DropReason::None, kNow.AddSeconds(4), last);
  EXPECT_EQ(later.waitMs, 0);
}

TEST(RetryPolicy, RecordingCountsStreaksOfOneKindAndClearsTheFlagsItMust) {
  FileQueueInfo entry;
  // Both flags start set so that each can be seen to go at its own moment: the first with a
  // failure, the second only with a success.
  entry.flags = FileQueueInfo::kUploadWithoutAsking | FileQueueInfo::kUseShadowCopy;
  RecordResult(entry, TransferError, kNow);
  EXPECT_EQ(entry.resultStreak, 1) << "the first failure after a success";
  EXPECT_EQ(entry.lastFailureTime, kNow);
  EXPECT_EQ(entry.flags, FileQueueInfo::kUseShadowCopy) << "a failure asks the server again next time";
  RecordResult(entry, FileNotFound, kNow);
  EXPECT_EQ(entry.resultStreak, 2) << "failures of any code count together";
  RecordResult(entry, Uploaded, kNow);
  EXPECT_EQ(entry.resultStreak, 1);
  EXPECT_EQ(entry.flags, 0) << "a success reads the file itself next time";
  EXPECT_EQ(entry.lastResult, Uploaded);
  // The streak stands at 1, so 300 more would make 301, which wrapped to eight bits reads 45.
  for (int i = 0; i < 300; ++i) RecordResult(entry, Uploaded, kNow);
  EXPECT_EQ(entry.resultStreak, 127) << "held at the largest the record keeps, never wrapped to a failure streak";
}

}  // namespace
