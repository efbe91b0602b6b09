// The message form: every layout built and read back at its offsets, and
// received bytes that are no whole message refused before anything is read.
#include "ipc/PipeMessageCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace KeptoraNative::Ipc;

// Throws when the check refuses the bytes, which ends the test with a failure instead of reading
// from an empty optional. Tests that expect a refusal call Check, or SplitBatch, for themselves.
ReceivedMessage Read(const std::string& bytes) {
  std::optional<ReceivedMessage> message = ReceivedMessage::Check(bytes);
  if (!message) throw std::runtime_error("not a message");
  return *message;
}

// Copies the bytes, since the offset need not be aligned for a 32-bit read. The range is not
// checked, so the caller must know that four bytes are there.
uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(PipeMessages, EngineMessagesHaveTheirLayouts) {
  struct Case {
    std::string bytes;
    uint32_t type;
    uint32_t length;
  };
  // The lengths follow from the fields. Progress is the 12-byte header, 1000 two-byte units and a
  // float: 12 + 2000 + 4 = 2016. The launch message has its flag at 22092 and ends at 22096, so
  // three bytes follow the flag.
  const Case cases[] = {
      {BuildString(L"hello"), kString, 2012},
      {BuildStatusReply({}), kStatusReply, 120},
      {BuildLaunchUrl(L"https://x", L"a=b", 1), kLaunchUrl, 22096},
      {BuildHeaderOnly(kBackupActivated), kBackupActivated, 12},
      {BuildHeaderOnly(kBackupSuspended), kBackupSuspended, 12},
      {BuildHeaderOnly(kActiveStateChanged), kActiveStateChanged, 12},
      {BuildFileNotification({}), kFileNotification, 2420},
      {BuildProgress(L"/a", 0.5f), kProgressNotification, 2016},
      {BuildFileInfoResponse({}, 7), kFileInfoResponse, 2160},
      {BuildBackupCycleResponse(std::nullopt, 7), kBackupCycleResponse, 24},
      {BuildEngineDetails({}, 7), kEngineDetails, 2116},
      {BuildTroubleReply({}, 7), kTroubleReply, 5856},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // ASSERT, because the next lines read at fixed offsets and need the bytes to be there. It ends
    // the whole test and not just this row; the trace names the type concerned.
    ASSERT_EQ(c.bytes.size(), c.length);
    EXPECT_EQ(U32At(c.bytes, 0), c.length);
    EXPECT_EQ(U32At(c.bytes, 4), c.type);
    const ReceivedMessage message = Read(c.bytes);
    // Only four of these types answer a request by id. The others must report -1, so that they
    // cannot be taken for the answer to a pending request.
    EXPECT_EQ(message.requestId(),
              c.type == kFileInfoResponse || c.type == kBackupCycleResponse || c.type == kEngineDetails ||
                      c.type == kTroubleReply
                  ? 7
                  : -1);
  }
}

TEST(PipeMessages, EngineMessagesReadBackFieldForField) {
  StatusRecord status;
  status.filesWithBackupTime = 1;
  // Larger than 32 bits can hold, so a field written or read at half its width does not survive
  // the round trip.
  status.filesKnown = int64_t{1} << 40;
  status.filesFailed = 3;
  status.crawling = true;
  // The two arrays are set at different indexes with different values; swapping the arrays or
  // shifting an element would break the comparison.
  status.groupWithBackupTime[2] = 5;
  status.groupFiles[1] = 6;
  status.engineState = 3;
  status.secondsToFinish = -1;
  status.cycles = 100;
  EXPECT_EQ(ReadStatusReply(Read(BuildStatusReply(status))), status);

  const FileNotification notification{L"/home/ana/Été.txt", L"Success", 1, 1};
  EXPECT_EQ(ReadFileNotification(Read(BuildFileNotification(notification))), notification);

  const FileInfo info{true, L"/home/ana/a b.doc", 9, 134000000000000001, 133000000000000002, int64_t{5} << 33,
                      1013.5, 0, 4};
  EXPECT_EQ(ReadFileInfoResponse(Read(BuildFileInfoResponse(info, 42))), info);
  // A record with nothing set must come back equal too, so a file that was not found brings no
  // leftover text or numbers with it.
  EXPECT_EQ(ReadFileInfoResponse(Read(BuildFileInfoResponse(FileInfo{}, 42))), FileInfo{});

  const EngineDetails details{int64_t{3} << 33, 7, 4242, true, true, L"/var/lib/keptora/Online Backup"};
  EXPECT_EQ(ReadEngineDetails(Read(BuildEngineDetails(details, 5))), details);

  // The times, counts and texts differ from one another, so a field read from its neighbour's
  // offset makes the records unequal.
  TroubleRecord trouble;
  trouble.offline = true;
  trouble.offlineSince = 134000000000000001;
  trouble.failedAttempts = int64_t{1} << 35;
  trouble.serverError = L"Couldn't connect to server";
  trouble.accountProblem = true;
  trouble.accountProblemSince = 3;
  trouble.accountProblemReason = L"the account is full";
  trouble.unreadableNotQueued = 4;
  trouble.lastUnreadableTime = 5;
  trouble.lastUnreadablePath = L"/home/ana/Été/secret";
  trouble.lastUnreadableReason = L"Permission denied";
  trouble.saveFailed = true;
  trouble.saveFailedSince = 6;
  trouble.saveFailedWhat = L"the history";
  trouble.saveFailedReason = L"No space left on device";
  EXPECT_EQ(ReadTroubleReply(Read(BuildTroubleReply(trouble, 8))), trouble);

  const ReceivedMessage progress = Read(BuildProgress(L"/a", 0.25f));
  // Read by raw offset and not through a matching reader, which pins down the layout itself: the
  // text fills bytes 12 to 2011 and the float follows at 2012.
  EXPECT_EQ(progress.Text(12, 1000), L"/a");
  EXPECT_FLOAT_EQ(progress.F32(2012), 0.25f);

  const ReceivedMessage url = Read(BuildLaunchUrl(L"https://apps.example/s/results.php", L"u=ann", 0));
  EXPECT_EQ(url.Text(12, kPathUnits), L"https://apps.example/s/results.php");
  // The second text starts where the first array ends: 2092 - 12 = 2080 bytes, or 1040 two-byte
  // units. Its own 10000 units then end at 22092, where the flag is.
  EXPECT_EQ(url.Text(2092, 10000), L"u=ann");
  EXPECT_EQ(url.U8(22092), 0);
}

// The cycle's archive starts at the unaligned offset 13; three bytes
// without meaning follow it.
TEST(PipeMessages, ABackupCycleReplyCarriesItsArchiveOrSaysNotFound) {
  // The length is passed so that the zero bytes inside the archive are kept.
  const std::string archive("<\0A\0>\0", 6);
  const std::string found = BuildBackupCycleResponse(archive, 9);
  // 13 bytes before the archive and 3 after it make 16: the six bytes here give a message of 22.
  EXPECT_EQ(found.size(), archive.size() + 16);
  EXPECT_EQ(found.substr(13, archive.size()), archive);
  EXPECT_EQ(ReadBackupCycleResponse(Read(found)), archive);

  const std::string missing = BuildBackupCycleResponse(std::nullopt, 9);
  // An archive of eight bytes would also make a message of 24, so the length alone does not tell a
  // missing cycle from a found one.
  EXPECT_EQ(missing.size(), 24u);
  EXPECT_EQ(Read(missing).requestId(), 9);
  EXPECT_EQ(ReadBackupCycleResponse(Read(missing)), std::nullopt);
}

TEST(PipeMessages, LongTextIsCutToFitItsTerminator) {
  const std::wstring thousand(1000, L'x');
  // The field has 1000 units and one is kept for the terminating zero, which leaves 999 for text.
  EXPECT_EQ(ReadFileNotification(Read(BuildFileNotification({thousand, L"", 0, 0}))).path, std::wstring(999, L'x'));
  // A character of two units at the cut goes whole or not at all.
  const std::wstring astral = std::wstring(998, L'y') + L"\U0001F600";
  // The character takes two units after the 998 of 'y', and with the terminator that would be
  // 1001. Its first half alone would fit as unit 999, but half a pair is no character, so both are
  // dropped.
  EXPECT_EQ(ReadFileNotification(Read(BuildFileNotification({astral, L"", 0, 0}))).path, std::wstring(998, L'y'));
}

TEST(PipeMessages, RequestsAreReadWhereTheEngineLooks) {
  // These checks read with the offsets the receiving side uses, so a builder that moved a field
  // fails here even if a reader had been moved along with it.
  const ReceivedMessage shell = Read(BuildShellVerb(L"/srv/a.txt", L"sendFile"));
  EXPECT_EQ(shell.Text(12, kPathUnits), L"/srv/a.txt");
  EXPECT_EQ(shell.Text(kSecondFieldOffset, kPathUnits), L"sendFile");
  EXPECT_EQ(Read(BuildRestartBackup(true)).U8(12), 1);
  EXPECT_EQ(Read(BuildSetLogMode(2)).I32(12), 2);
  const ReceivedMessage apply = Read(BuildApplyConfiguration(L"/etc/k.conf", true));
  EXPECT_EQ(apply.Text(12, kPathUnits), L"/etc/k.conf");
  EXPECT_EQ(apply.U8(kSecondFieldOffset), 1);
  EXPECT_EQ(Read(BuildStatusRequest(1)).I32(12), 1);
  const ReceivedMessage info = Read(BuildFileInfoRequest(L"/srv/b", 5));
  EXPECT_EQ(info.requestId(), 5);
  EXPECT_EQ(info.Text(12, kPathUnits), L"/srv/b");
  EXPECT_EQ(Read(BuildPathRequest(kLowerExtension, L".JPG")).Text(12, kPathUnits), L".JPG");
  const ReceivedMessage cycle = Read(BuildBackupCycleRequest(3, 8));
  EXPECT_EQ(cycle.requestId(), 8);
  EXPECT_EQ(cycle.I32(12), 3);
  for (uint32_t type : {kRestartEngine, kSuspend, kActiveStateQuery, kRestartCrawler}) {
    EXPECT_EQ(Read(BuildHeaderOnly(type)).type(), type);
  }
}

TEST(PipeMessages, BatchesHoldWhatWasQueuedOrAreNotWritten) {
  // With nothing queued the result has no bytes at all, not even a header, so the sender can see
  // that there is nothing to write.
  EXPECT_TRUE(BuildBatch({}).empty());
  const std::vector<std::string> queued = {BuildString(L"one"), BuildHeaderOnly(kBackupActivated),
                                           BuildProgress(L"/x", 1)};
  const std::string batch = BuildBatch(queued);
  // The 12-byte header and a 4-byte count make 16; the messages follow back to back, without
  // padding between them.
  EXPECT_EQ(batch.size(), 16 + 2012 + 12 + 2016);
  EXPECT_EQ(U32At(batch, 12), 3u);
  EXPECT_EQ(SplitBatch(Read(batch)), queued);

  // A contained message that claims more than the batch holds.
  std::string damaged = batch;
  // Byte 16 is the low byte of the first contained length. It turns 2012 (0x07DC) into 2047
  // (0x07FF), so a reader stepping by lengths would look for the second message 35 bytes too late,
  // where none begins.
  damaged[16] = '\xff';
  EXPECT_EQ(SplitBatch(Read(damaged)), std::nullopt);
  std::string miscounted = batch;
  // The count says 4 while three messages are present. The outer length is untouched, so Read
  // still accepts the bytes and the refusal comes from SplitBatch.
  miscounted[12] = 4;
  EXPECT_EQ(SplitBatch(Read(miscounted)), std::nullopt);
}

// Received bytes are checked whole before a field is read.
TEST(PipeMessages, BytesThatAreNoWholeMessageAreRefused) {
  const std::string good = BuildFileInfoRequest(L"/a", 1);
  std::string longer = good + "x";
  // The opposite case to `longer`: the bytes stay as they were, but the length they state is one
  // too many. Both must match exactly.
  std::string lying = good;
  lying[0] = static_cast<char>(lying[0] + 1);
  std::string unknown = BuildHeaderOnly(kSuspend);
  unknown[4] = 101;
  // Its stated length agrees with its 100 bytes, so only the minimum for the type can refuse it;
  // the path field alone takes 2080 bytes.
  std::string tooShort = MessageBuilder(kFileInfoRequest, 100).Take();  // a path array cannot fit
  // One byte over the limit and otherwise consistent, so it is the limit that is tested.
  std::string huge = MessageBuilder(kString, kLargestMessageBytes + 1).Take();
  for (const std::string* bytes : {&longer, &lying, &unknown, &tooShort, &huge}) {
    EXPECT_EQ(ReceivedMessage::Check(*bytes), std::nullopt);
  }
  // One byte less than a header, so the header fields cannot all be read.
  EXPECT_EQ(ReceivedMessage::Check(std::string(11, '\0')), std::nullopt);

  // A text array without a zero unit is read to its end and no further.
  std::string unterminated = BuildPathRequest(kSkipFile, L"");
  // Starts behind the header, which must stay intact for the check to pass, and sets the low byte
  // of each two-byte unit. The terminating zero is overwritten as well.
  for (size_t i = 12; i < unterminated.size(); i += 2) unterminated[i] = 'z';
  EXPECT_EQ(Read(unterminated).Text(12, kPathUnits), std::wstring(kPathUnits, L'z'));
  // A four-byte read that begins two bytes before the end would cross it, so the accessor throws
  // instead of returning bytes from beyond the message.
  EXPECT_THROW(Read(good).I32(good.size() - 2), std::out_of_range);
}

}  // namespace
