/*
 * Translates between the records of the command socket and their bytes. A message starts with its
 * length, type and request id, four bytes each and little-endian, followed by fields at fixed
 * offsets. MessageBuilder fills a zeroed buffer of the final size, and Take hands it out;
 * ReceivedMessage::Check vets incoming bytes before the Read functions pick out fields. Builder
 * and reader name the same offsets separately, so a change of layout must be made in both, and in
 * SmallestLength.
 */
#include "ipc/PipeMessageCodec.h"

#include <cstring>
#include <stdexcept>

#include "foundation/TextConversion.h"

namespace KeptoraNative::Ipc {

namespace {

constexpr size_t kTextBytes = 2 * kPathUnits;
// The end of the last text field in BuildTroubleReply: 4832 + 2 * 512 = 5856.
constexpr uint32_t kTroubleBytes = 5856;

// Goes from the highest byte down, so 0C 01 00 00 gives 0x10C, or 268, whatever the machine's own
// byte order. It checks no bounds; the caller must know that four bytes follow the offset.
uint32_t LoadU32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return value;
}

}  // namespace

uint32_t LengthField(std::string_view bytes) { return LoadU32(bytes, 0); }

uint32_t TypeField(std::string_view bytes) { return bytes.size() < kHeaderBytes ? 0 : LoadU32(bytes, 4); }

// The least size at which a type's fixed fields are all present; longer messages are accepted. 0
// marks an unknown type, so a new type needs a case here or Check turns it away.
uint32_t SmallestLength(uint32_t type) {
  switch (type) {
    case kBatch:
      return 16;
    case kString:
      return 2012;
    case kRestartBackup:
      // The flag at 12 is the last byte needed, though BuildRestartBackup sends 16 bytes.
      return 13;
    case kRestartEngine:
    case kSuspend:
    case kActiveStateQuery:
    case kRestartCrawler:
    case kEngineDetailsRequest:
    case kTroubleRequest:
    case kBackupActivated:
    case kBackupSuspended:
    case kActiveStateChanged:
      return 12;
    case kStatusReply:
      return 120;
    case kShellVerb:
      return kSecondFieldOffset + kTextBytes;
    case kLaunchUrl:
      return 22096;
    case kFileNotification:
      return 2420;
    case kProgressNotification:
      return 2016;
    case kSetLogMode:
    case kStatusRequest:
    case kBackupCycleRequest:
      return 16;
    case kApplyConfiguration:
      return kSecondFieldOffset + 1;
    case kFileInfoRequest:
    case kSelectionRequest:
    case kSkipFile:
    case kLowerExtension:
    case kManualUpload:
      return kHeaderBytes + kTextBytes;
    case kFileInfoResponse:
      return 2160;
    case kEngineDetails:
      return 36 + kTextBytes;
    case kSelectionReply:
      return 16;
    case kTroubleReply:
      return kTroubleBytes;
    case kBackupCycleResponse:
      // ReadBackupCycleResponse subtracts 16 from the size, so a shorter reply must not pass Check
      // or the count would wrap.
      return 16;
    default:
      return 0;
  }
}

// The zero fill matters: gaps between fields and the unused tails of texts go out as zeros. The
// length must cover the 12 header bytes, or writing them throws.
MessageBuilder::MessageBuilder(uint32_t type, uint32_t length, int32_t requestId) : bytes_(length, '\0') {
  I32(0, static_cast<int32_t>(length));
  I32(4, static_cast<int32_t>(type));
  I32(8, requestId);
}

MessageBuilder& MessageBuilder::U8(size_t offset, uint8_t value) {
  bytes_.at(offset) = static_cast<char>(value);
  return *this;
}

// Stores the lowest byte first, the order LoadU32 expects; at() throws when a byte would fall
// outside the message.
MessageBuilder& MessageBuilder::I32(size_t offset, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return *this;
}

// The low half comes first, which together with I32 makes all eight bytes little-endian.
MessageBuilder& MessageBuilder::I64(size_t offset, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  I32(offset, static_cast<int32_t>(bits & 0xFFFFFFFFu));
  return I32(offset + 4, static_cast<int32_t>(bits >> 32));
}

// Copies the bit pattern instead of converting the value, so the float arrives exactly as it was.
MessageBuilder& MessageBuilder::F32(size_t offset, float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return I32(offset, bits);
}

MessageBuilder& MessageBuilder::F64(size_t offset, double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return I64(offset, bits);
}

// Writes a zero-terminated UTF-16LE text into a field of the given number of units, cutting what
// does not fit. One unit is kept for the terminator, so the field must have at least one.
MessageBuilder& MessageBuilder::Text(size_t offset, size_t units, const std::wstring& text) {
  std::string encoded = Ostrel::Text::WideToUtf16LE(text);
  // A text of 1200 units in a field of 1000 keeps 999.
  size_t keep = std::min(encoded.size() / 2, units - 1);
  // A high surrogate whose partner was cut off goes too.
  if (keep > 0 && keep < encoded.size() / 2) {
    // Two letters and an emoji make 4 units; a field of 4 has room for 3, the third is a lone high
    // surrogate, and so 2 are kept.
    const unsigned unit = static_cast<uint8_t>(encoded[2 * keep - 2]) | (static_cast<uint8_t>(encoded[2 * keep - 1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) --keep;
  }
  // The memcpy below checks nothing, so the whole field, not just the text, must fit the message
  // first.
  if (offset + 2 * units > bytes_.size()) throw std::out_of_range("a text field beyond the message");
  std::memcpy(bytes_.data() + offset, encoded.data(), 2 * keep);
  bytes_[offset + 2 * keep] = '\0';
  bytes_[offset + 2 * keep + 1] = '\0';
  return *this;
}

MessageBuilder& MessageBuilder::Bytes(size_t offset, const std::string& bytes) {
  if (offset + bytes.size() > bytes_.size()) throw std::out_of_range("bytes beyond the message");
  std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  return *this;
}

// Gives the type only for a correctly framed message whose type has no entry in SmallestLength. An
// empty result can mean broken framing as well as a known type, so it does not show that the
// message is valid.
std::optional<uint32_t> UnknownMessageType(const std::string& framed) {
  if (framed.size() < kHeaderBytes || LoadU32(framed, 0) != framed.size()) return std::nullopt;
  const uint32_t type = LoadU32(framed, 4);
  if (SmallestLength(type) != 0) return std::nullopt;
  return type;
}

// Requires the stated length to equal the bytes held and to reach the type's smallest length. The
// Read functions rely on this: the fixed fields of their own type then lie inside the message.
std::optional<ReceivedMessage> ReceivedMessage::Check(std::string bytes) {
  if (bytes.size() < kHeaderBytes || bytes.size() > kLargestMessageBytes) return std::nullopt;
  if (LoadU32(bytes, 0) != bytes.size()) return std::nullopt;
  const uint32_t type = LoadU32(bytes, 4);
  const uint32_t smallest = SmallestLength(type);
  if (smallest == 0 || bytes.size() < smallest) return std::nullopt;
  return ReceivedMessage(std::move(bytes), type);
}

void ReceivedMessage::Within(size_t offset, size_t count) const {
  // Subtracts instead of adding, since offset + count could wrap around. In a message of 16 bytes,
  // 4 bytes at offset 12 pass and 5 throw.
  if (offset > bytes_.size() || count > bytes_.size() - offset) throw std::out_of_range("a read beyond the message");
}

uint8_t ReceivedMessage::U8(size_t offset) const {
  Within(offset, 1);
  return static_cast<uint8_t>(bytes_[offset]);
}

int32_t ReceivedMessage::I32(size_t offset) const {
  Within(offset, 4);
  return static_cast<int32_t>(LoadU32(bytes_, offset));
}

int64_t ReceivedMessage::I64(size_t offset) const {
  // Made unsigned before joining: a low half of FFFFFFFF with a high half of 0 must give
  // 4294967295, and sign extension would turn it into -1.
  const auto low = static_cast<uint32_t>(I32(offset));
  const auto high = static_cast<uint32_t>(I32(offset + 4));
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

float ReceivedMessage::F32(size_t offset) const {
  const int32_t bits = I32(offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double ReceivedMessage::F64(size_t offset) const {
  const int64_t bits = I64(offset);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The whole field must lie within the message, even when its text is short. The text ends at the
// first zero unit, or at the field's end if there is none.
std::wstring ReceivedMessage::Text(size_t offset, size_t units) const {
  Within(offset, 2 * units);
  size_t length = 0;
  // Both bytes must be zero to end the text, because a plain letter such as A is stored as 41 00.
  while (length < units && (bytes_[offset + 2 * length] != '\0' || bytes_[offset + 2 * length + 1] != '\0')) {
    ++length;
  }
  return Ostrel::Text::Utf16LEToWide(std::string_view(bytes_).substr(offset, 2 * length));
}

std::string ReceivedMessage::Bytes(size_t offset, size_t count) const {
  Within(offset, count);
  return bytes_.substr(offset, count);
}

// Joins complete messages, each with its own header, behind a header and a count. Two messages of
// 12 bytes make a batch of 40, with the parts at 16 and 28. An empty list gives an empty string,
// not a batch of none.
std::string BuildBatch(const std::vector<std::string>& messages) {
  if (messages.empty()) return std::string();
  size_t length = 16;
  for (const std::string& message : messages) length += message.size();
  MessageBuilder batch(kBatch, static_cast<uint32_t>(length));
  batch.I32(12, static_cast<int32_t>(messages.size()));
  size_t at = 16;
  for (const std::string& message : messages) {
    batch.Bytes(at, message);
    at += message.size();
  }
  return batch.Take();
}

// All or nothing: one bad part discards the whole batch. A batch found inside a batch is returned
// as a single message and not opened.
std::optional<std::vector<std::string>> SplitBatch(const ReceivedMessage& batch) {
  if (batch.type() != kBatch) return std::nullopt;
  const int32_t count = batch.I32(12);
  std::vector<std::string> messages;
  size_t at = 16;
  for (int32_t i = 0; i < count; ++i) {
    // Makes sure that a full header is left before its length is read, and that the subtraction
    // below cannot wrap.
    if (at + kHeaderBytes > batch.size()) return std::nullopt;
    const auto length = static_cast<uint32_t>(batch.I32(at));
    // A part has at least a header's length, so the position advances on each pass and an inflated
    // count soon runs out of bytes.
    if (length < kHeaderBytes || length > batch.size() - at) return std::nullopt;
    std::string message = batch.Bytes(at, length);
    if (!ReceivedMessage::Check(message)) return std::nullopt;
    messages.push_back(std::move(message));
    at += length;
  }
  // Bytes left over after the last part, or a negative count, for which the loop never runs, make
  // the batch invalid. A count of 0 in exactly 16 bytes gives an empty list.
  if (at != batch.size() || count < 0) return std::nullopt;
  return messages;
}

std::string BuildString(const std::wstring& text) {
  // The field runs from 12 to 12 + 2 * 1000 = 2012, so at most 999 units of text are sent.
  return MessageBuilder(kString, 2012).Text(12, 1000, text).Take();
}

std::string BuildStatusReply(const StatusRecord& status) {
  MessageBuilder reply(kStatusReply, 120);
  reply.I64(16, status.filesWithBackupTime).I64(24, status.filesKnown).I64(32, status.filesFailed);
  reply.U8(40, status.crawling ? 1 : 0);
  // Two runs of three values: 48, 56 and 64 for files with a backup time, then 72, 80 and 88 for
  // all files of the group, ending at 96 where the engine state begins.
  for (size_t group = 0; group < 3; ++group) {
    reply.I64(48 + 8 * group, status.groupWithBackupTime[group]);
    reply.I64(72 + 8 * group, status.groupFiles[group]);
  }
  reply.I32(96, status.engineState).I64(104, status.secondsToFinish).I32(112, status.cycles);
  return reply.Take();
}

StatusRecord ReadStatusReply(const ReceivedMessage& message) {
  StatusRecord status;
  status.filesWithBackupTime = message.I64(16);
  status.filesKnown = message.I64(24);
  status.filesFailed = message.I64(32);
  status.crawling = message.U8(40) != 0;
  for (size_t group = 0; group < 3; ++group) {
    status.groupWithBackupTime[group] = message.I64(48 + 8 * group);
    status.groupFiles[group] = message.I64(72 + 8 * group);
  }
  status.engineState = message.I32(96);
  status.secondsToFinish = message.I64(104);
  status.cycles = message.I32(112);
  return status;
}

std::string BuildLaunchUrl(const std::wstring& url, const std::wstring& requestData, uint8_t variant) {
  // The request data takes 2 * 10000 bytes from 2092, which puts the variant at 22092; data beyond
  // 9999 units is cut.
  return MessageBuilder(kLaunchUrl, 22096).Text(12, kPathUnits, url).Text(2092, 10000, requestData).U8(22092, variant).Take();
}

std::string BuildHeaderOnly(uint32_t type, int32_t requestId) { return MessageBuilder(type, 12, requestId).Take(); }

std::string BuildFileNotification(const FileNotification& notification) {
  // The fields adjoin: 12 + 2000 = 2012, 2012 + 400 = 2412, then four bytes of code and the kind
  // at 2416. The last three bytes stay zero.
  return MessageBuilder(kFileNotification, 2420)
      .Text(12, 1000, notification.path)
      .Text(2012, 200, notification.resultName)
      .I32(2412, notification.resultCode)
      .U8(2416, notification.kind)
      .Take();
}

FileNotification ReadFileNotification(const ReceivedMessage& message) {
  // The values are matched by position, so their order here must follow that of FileNotification.
  return FileNotification{message.Text(12, 1000), message.Text(2012, 200), message.I32(2412), message.U8(2416)};
}

std::string BuildProgress(const std::wstring& path, float fraction) {
  return MessageBuilder(kProgressNotification, 2016).Text(12, 1000, path).F32(2012, fraction).Take();
}

std::string BuildFileInfoResponse(const FileInfo& info, int32_t requestId) {
  MessageBuilder reply(kFileInfoResponse, 2160, requestId);
  reply.U8(2152, info.found ? 1 : 0);
  // For an unknown file just the flag is written and the other fields stay zero, but the reply
  // keeps its full 2160 bytes because Check demands them.
  if (info.found) {
    reply.Text(16, kPathUnits, info.path)
        .I32(2096, info.lastResult)
        .I64(2100, info.lastBackupTime)
        .I64(2108, info.lastWriteTime)
        .I64(2120, info.size)
        .F64(2128, info.priority)
        .I32(2144, info.successStreak)
        .I32(2148, info.failureStreak);
  }
  return reply.Take();
}

std::string BuildEngineDetails(const EngineDetails& details, int32_t requestId) {
  // Bytes 34 and 35 stay zero, and the folder's text starts at 36.
  return MessageBuilder(kEngineDetails, 36 + kTextBytes, requestId)
      .I64(12, details.watchedFolders)
      .I64(20, details.unwatchedFolders)
      .I32(28, details.processId)
      .U8(32, details.runningAsService ? 1 : 0)
      .U8(33, details.active ? 1 : 0)
      .Text(36, kPathUnits, details.dataFolder)
      .Take();
}

EngineDetails ReadEngineDetails(const ReceivedMessage& message) {
  return EngineDetails{message.I64(12), message.I64(20), message.I32(28), message.U8(32) != 0, message.U8(33) != 0,
                       message.Text(36, kPathUnits)};
}

std::string BuildTroubleReply(const TroubleRecord& trouble, int32_t requestId) {
  // Each text ends where the next begins, for example 64 + 2 * 512 = 1088 and 1088 + 2 * 256 =
  // 1600. Widening one therefore moves all that follow, here and in ReadTroubleReply.
  return MessageBuilder(kTroubleReply, kTroubleBytes, requestId)
      .U8(12, trouble.offline ? 1 : 0)
      .U8(13, trouble.accountProblem ? 1 : 0)
      .U8(14, trouble.saveFailed ? 1 : 0)
      .I64(16, trouble.offlineSince)
      .I64(24, trouble.failedAttempts)
      .I64(32, trouble.accountProblemSince)
      .I64(40, trouble.unreadableNotQueued)
      .I64(48, trouble.lastUnreadableTime)
      .I64(56, trouble.saveFailedSince)
      .Text(64, 512, trouble.serverError)
      .Text(1088, 256, trouble.accountProblemReason)
      .Text(1600, kPathUnits, trouble.lastUnreadablePath)
      .Text(3680, 512, trouble.lastUnreadableReason)
      .Text(4704, 64, trouble.saveFailedWhat)
      .Text(4832, 512, trouble.saveFailedReason)
      .Take();
}

TroubleRecord ReadTroubleReply(const ReceivedMessage& message) {
  TroubleRecord trouble;
  trouble.offline = message.U8(12) != 0;
  trouble.accountProblem = message.U8(13) != 0;
  trouble.saveFailed = message.U8(14) != 0;
  trouble.offlineSince = message.I64(16);
  trouble.failedAttempts = message.I64(24);
  trouble.accountProblemSince = message.I64(32);
  trouble.unreadableNotQueued = message.I64(40);
  trouble.lastUnreadableTime = message.I64(48);
  trouble.saveFailedSince = message.I64(56);
  trouble.serverError = message.Text(64, 512);
  trouble.accountProblemReason = message.Text(1088, 256);
  trouble.lastUnreadablePath = message.Text(1600, kPathUnits);
  trouble.lastUnreadableReason = message.Text(3680, 512);
  trouble.saveFailedWhat = message.Text(4704, 64);
  trouble.saveFailedReason = message.Text(4832, 512);
  return trouble;
}

std::string BuildTroubleRequest(int32_t requestId) {
  return MessageBuilder(kTroubleRequest, kHeaderBytes, requestId).Take();
}

std::string BuildSelectionRequest(const std::wstring& path, int32_t requestId) {
  return MessageBuilder(kSelectionRequest, kHeaderBytes + kTextBytes, requestId).Text(12, kPathUnits, path).Take();
}

std::string BuildSelectionReply(int32_t rule, int32_t requestId) {
  return MessageBuilder(kSelectionReply, 16, requestId).I32(12, rule).Take();
}

std::string BuildEngineDetailsRequest(int32_t requestId) {
  return MessageBuilder(kEngineDetailsRequest, kHeaderBytes, requestId).Take();
}

FileInfo ReadFileInfoResponse(const ReceivedMessage& message) {
  FileInfo info;
  info.found = message.U8(2152) != 0;
  // Without the flag the other fields carry no information, so the record keeps its initial
  // values.
  if (!info.found) return info;
  info.path = message.Text(16, kPathUnits);
  info.lastResult = message.I32(2096);
  info.lastBackupTime = message.I64(2100);
  info.lastWriteTime = message.I64(2108);
  info.size = message.I64(2120);
  info.priority = message.F64(2128);
  info.successStreak = message.I32(2144);
  info.failureStreak = message.I32(2148);
  return info;
}

// The flag at 12, not the size, tells a missing archive from a present one: no archive makes 24
// bytes, and so does an archive of 8.
std::string BuildBackupCycleResponse(const std::optional<std::string>& archive, int32_t requestId) {
  if (!archive) return MessageBuilder(kBackupCycleResponse, 24, requestId).U8(12, 0).Take();
  // Checked before the size is narrowed to 32 bits, and at the same limit that Check applies on
  // receipt.
  if (archive->size() > kLargestMessageBytes - 16) throw std::length_error("a backup cycle too large for a message");
  // The archive starts right after the flag, at 13, yet 16 bytes are added, so three zero bytes
  // close the message: 100 bytes of archive make 116.
  return MessageBuilder(kBackupCycleResponse, static_cast<uint32_t>(archive->size() + 16), requestId)
      .U8(12, 1)
      .Bytes(13, *archive)
      .Take();
}

std::optional<std::string> ReadBackupCycleResponse(const ReceivedMessage& message) {
  if (message.U8(12) == 0) return std::nullopt;
  // Undoes the builder's sum, 116 - 16 = 100, which leaves out the three closing bytes. An empty
  // archive comes back as an empty string, unlike a missing one.
  return message.Bytes(13, message.size() - 16);
}

std::string BuildRestartBackup(bool refresh) {
  return MessageBuilder(kRestartBackup, 16).U8(12, refresh ? 1 : 0).Take();
}

std::string BuildShellVerb(const std::wstring& path, const std::wstring& verb) {
  return MessageBuilder(kShellVerb, kSecondFieldOffset + kTextBytes)
      .Text(12, kPathUnits, path)
      .Text(kSecondFieldOffset, kPathUnits, verb)
      .Take();
}

std::string BuildSetLogMode(int32_t mode) { return MessageBuilder(kSetLogMode, 16).I32(12, mode).Take(); }

// The size leaves four bytes for the flag, of which SmallestLength requires just the first.
std::string BuildApplyConfiguration(const std::wstring& path, bool restart) {
  return MessageBuilder(kApplyConfiguration, kSecondFieldOffset + 4)
      .Text(12, kPathUnits, path)
      .U8(kSecondFieldOffset, restart ? 1 : 0)
      .Take();
}

std::string BuildStatusRequest(int32_t code) { return MessageBuilder(kStatusRequest, 16).I32(12, code).Take(); }

std::string BuildFileInfoRequest(const std::wstring& path, int32_t requestId) {
  return MessageBuilder(kFileInfoRequest, kHeaderBytes + kTextBytes, requestId).Text(12, kPathUnits, path).Take();
}

// For types whose body is a single text field, such as kSkipFile, kLowerExtension and
// kManualUpload. A type with a longer layout would be refused by Check.
std::string BuildPathRequest(uint32_t type, const std::wstring& text) {
  return MessageBuilder(type, kHeaderBytes + kTextBytes).Text(12, kPathUnits, text).Take();
}

std::string BuildBackupCycleRequest(int32_t index, int32_t requestId) {
  // The dispatch copies this id into its response, with or without an archive.
  return MessageBuilder(kBackupCycleRequest, 16, requestId).I32(12, index).Take();
}

}  // namespace KeptoraNative::Ipc
