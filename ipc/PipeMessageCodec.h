#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KeptoraNative::Ipc {

// The message form shared by the engine and the user interface: a 12-byte
// header (length, type, request id), then fields at fixed offsets;
// little-endian integers, 64-bit values as two halves (low first), text as
// fixed arrays of UTF-16 units ending in a zero unit.

inline constexpr size_t kHeaderBytes = 12;
inline constexpr uint32_t kLargestMessageBytes = 10'485'760;
inline constexpr int32_t kNoRequest = -1;

enum MessageType : uint32_t {
  kBatch = 99,
  kString = 100,
  kRestartBackup = 103,
  kRestartEngine = 104,
  kSuspend = 105,
  kStatusReply = 106,
  kShellVerb = 107,
  kLaunchUrl = 108,
  kBackupActivated = 109,
  kBackupSuspended = 110,
  kActiveStateQuery = 111,
  kFileNotification = 112,
  kProgressNotification = 113,
  kSetLogMode = 114,
  kApplyConfiguration = 115,
  kActiveStateChanged = 118,
  kStatusRequest = 119,
  kFileInfoRequest = 120,
  kFileInfoResponse = 121,
  kSkipFile = 122,
  kLowerExtension = 123,
  kBackupCycleRequest = 124,
  kBackupCycleResponse = 125,
  kManualUpload = 126,
  kRestartCrawler = 127,
  // The console companion's own: what the status reply does not hold.
  kEngineDetailsRequest = 128,
  kEngineDetails = 129,
  // Which selection rule keeps a file out: a path (as in 120), and a reply
  // (16 bytes) with the rule's number at offset 12, 0 when none does.
  kSelectionRequest = 130,
  kSelectionReply = 131,
  // What the status must show beside its figures: a request (header only)
  // and its reply (TroubleRecord).
  kTroubleRequest = 132,
  kTroubleReply = 133,
};

// A message's first header fields, little-endian: its length field (the
// first 4 bytes, which `bytes` must hold) and its type (0 when `bytes` is
// shorter than a header).
uint32_t LengthField(std::string_view bytes);
uint32_t TypeField(std::string_view bytes);

// The bytes a message of `type` has at least: its header and every field
// its layout names; 0 for a type that is not one of the form's.
uint32_t SmallestLength(uint32_t type);

// The type of a whole message (a header and its length field's bytes) when
// that type is not one of the form's; nothing otherwise.
std::optional<uint32_t> UnknownMessageType(const std::string& framed);

// A message being built: zero-filled, the header written.
class MessageBuilder {
 public:
  MessageBuilder(uint32_t type, uint32_t length, int32_t requestId = kNoRequest);

  MessageBuilder& U8(size_t offset, uint8_t value);
  MessageBuilder& I32(size_t offset, int32_t value);
  MessageBuilder& I64(size_t offset, int64_t value);
  MessageBuilder& F32(size_t offset, float value);
  MessageBuilder& F64(size_t offset, double value);
  // `text` in an array of `units` UTF-16 units, cut so that its zero unit
  // fits (a character needing two units is not cut in half).
  MessageBuilder& Text(size_t offset, size_t units, const std::wstring& text);
  MessageBuilder& Bytes(size_t offset, const std::string& bytes);

  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// A received message, checked before anything is read: its length field
// equals the bytes received, it is no larger than kLargestMessageBytes and
// at least as long as its type's layout. Every read stays within it. It
// owns its bytes.
class ReceivedMessage {
 public:
  // Nothing when the bytes are no whole message of a known type.
  static std::optional<ReceivedMessage> Check(std::string bytes);

  uint32_t type() const { return type_; }
  int32_t requestId() const { return I32(8); }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

  uint8_t U8(size_t offset) const;
  int32_t I32(size_t offset) const;
  int64_t I64(size_t offset) const;
  float F32(size_t offset) const;
  double F64(size_t offset) const;
  // The text of an array of `units` units: up to its zero unit or the
  // array's end, whichever comes first.
  std::wstring Text(size_t offset, size_t units) const;
  std::string Bytes(size_t offset, size_t count) const;

 private:
  ReceivedMessage(std::string bytes, uint32_t type) : bytes_(std::move(bytes)), type_(type) {}
  // Raises std::out_of_range when [offset, offset + count) leaves the message.
  void Within(size_t offset, size_t count) const;

  std::string bytes_;
  uint32_t type_;
};

// Engine to user interface.

// The queued messages as one batch; nothing for none.
std::string BuildBatch(const std::vector<std::string>& messages);
// The messages of a batch, each checked; nothing when the batch is damaged.
std::optional<std::vector<std::string>> SplitBatch(const ReceivedMessage& batch);

std::string BuildString(const std::wstring& text);

struct StatusRecord {
  int64_t filesWithBackupTime = 0;
  int64_t filesKnown = 0;  // with backup time, plus pending
  int64_t filesFailed = 0;
  bool crawling = false;
  int64_t groupWithBackupTime[3] = {0, 0, 0};
  int64_t groupFiles[3] = {0, 0, 0};
  int32_t engineState = 0;
  int64_t secondsToFinish = 0;
  int32_t cycles = 0;

  bool operator==(const StatusRecord&) const = default;
};
std::string BuildStatusReply(const StatusRecord& status);
StatusRecord ReadStatusReply(const ReceivedMessage& message);

std::string BuildLaunchUrl(const std::wstring& url, const std::wstring& requestData, uint8_t variant);
// Header only: 109, 110 and 118.
std::string BuildHeaderOnly(uint32_t type, int32_t requestId = kNoRequest);

struct FileNotification {
  std::wstring path;
  std::wstring resultName;
  int32_t resultCode = 0;
  uint8_t kind = 0;  // 0: sending started; 1: a result

  bool operator==(const FileNotification&) const = default;
};
std::string BuildFileNotification(const FileNotification& notification);
FileNotification ReadFileNotification(const ReceivedMessage& message);

std::string BuildProgress(const std::wstring& path, float fraction);

struct FileInfo {
  bool found = false;
  std::wstring path;
  int32_t lastResult = 0;
  int64_t lastBackupTime = 0;
  int64_t lastWriteTime = 0;
  int64_t size = 0;
  double priority = 0;
  int32_t successStreak = 0;
  int32_t failureStreak = 0;

  bool operator==(const FileInfo&) const = default;
};
std::string BuildFileInfoResponse(const FileInfo& info, int32_t requestId);
FileInfo ReadFileInfoResponse(const ReceivedMessage& message);

// The reply to kEngineDetailsRequest (2116 bytes, sent at once): offset 12
// and 20 the folders watched and left to the crawler (64-bit), 28 the
// engine's process id (32-bit), 32 1 when it runs as a service, 33 1 while
// its backup is active, 36 its data folder (1040 units).
struct EngineDetails {
  int64_t watchedFolders = 0;
  int64_t unwatchedFolders = 0;
  int32_t processId = 0;
  bool runningAsService = false;
  bool active = false;
  std::wstring dataFolder;

  bool operator==(const EngineDetails&) const = default;
};
std::string BuildEngineDetails(const EngineDetails& details, int32_t requestId);
EngineDetails ReadEngineDetails(const ReceivedMessage& message);
std::string BuildEngineDetailsRequest(int32_t requestId);

// The reply to kTroubleRequest (5856 bytes): at 12, 13 and 14 1 while the
// servers do not answer, while the account has a problem and while
// some state cannot be saved; 64-bit at 16 since when the servers cannot be
// reached, 24 the attempts that failed since, 32 since when the account has
// its problem, 40 the unreadable files and folders not queued, 48 when the
// last unreadable one was met, 56 since when the state cannot be saved;
// texts at 64 the servers' last error (512 units), 1088 the account's problem
// (256), 1600 the last unreadable path (1040), 3680 why it could not be read
// (512), 4704 what could not be saved (64), 4832 why (512). Times in ticks,
// 0 for none.
struct TroubleRecord {
  bool offline = false;
  int64_t offlineSince = 0;
  int64_t failedAttempts = 0;
  std::wstring serverError;
  bool accountProblem = false;
  int64_t accountProblemSince = 0;
  std::wstring accountProblemReason;
  int64_t unreadableNotQueued = 0;
  int64_t lastUnreadableTime = 0;
  std::wstring lastUnreadablePath;
  std::wstring lastUnreadableReason;
  bool saveFailed = false;
  int64_t saveFailedSince = 0;
  std::wstring saveFailedWhat;
  std::wstring saveFailedReason;

  bool operator==(const TroubleRecord&) const = default;
};
std::string BuildTroubleReply(const TroubleRecord& trouble, int32_t requestId);
TroubleRecord ReadTroubleReply(const ReceivedMessage& message);
std::string BuildTroubleRequest(int32_t requestId);

std::string BuildSelectionRequest(const std::wstring& path, int32_t requestId);
std::string BuildSelectionReply(int32_t rule, int32_t requestId);

// `archive`: the cycle's archive as UTF-16LE bytes; nothing: not found.
std::string BuildBackupCycleResponse(const std::optional<std::string>& archive, int32_t requestId);
std::optional<std::string> ReadBackupCycleResponse(const ReceivedMessage& message);

// User interface to engine.

// 103, 104, 105, 111, 127 and the others without text.
std::string BuildRestartBackup(bool refresh);
std::string BuildShellVerb(const std::wstring& path, const std::wstring& verb);
std::string BuildSetLogMode(int32_t mode);
std::string BuildApplyConfiguration(const std::wstring& path, bool restart);
std::string BuildStatusRequest(int32_t code);
std::string BuildFileInfoRequest(const std::wstring& path, int32_t requestId);
// 122, 123, 126: one path or extension.
std::string BuildPathRequest(uint32_t type, const std::wstring& text);
std::string BuildBackupCycleRequest(int32_t index, int32_t requestId);

// Field offsets and array sizes the engine reads requests at.
inline constexpr size_t kPathUnits = 1040;
inline constexpr size_t kSecondFieldOffset = 2092;

}  // namespace KeptoraNative::Ipc
