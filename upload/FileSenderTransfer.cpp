// The upload half of the file sender: the file whole, or in segments that
// are checked with the server one by one and sent when it lacks them.
#include <algorithm>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "network/ErrorReport.h"
#include "network/WebForm.h"
#include "upload/FileChecksum.h"
#include "upload/FileSender.h"

namespace KeptoraNative::Model {

namespace {

using Ostrel::Text::WideToUtf8;

constexpr int kSendAttempts = 3;

// The whole file as the content of an upload, read from disk while it is
// sent. It has to be the version the upload's checksum was taken of: that is
// checked when it is opened, once its last byte is read (before that byte is
// handed on, so a mix of two versions is never sent whole) and by the sender
// once the answer is in. A failed check or read raises
// KeptoraFileAccessWhileReadingException.
class WholeFileContent final : public Network::BodySource {
 public:
  WholeFileContent(Platform::FileSystem& fileSystem, const std::wstring& path, const FileVersion& version)
      : path_(path), size_(version.size), version_(version) {
    if (!fileSystem.OpenExisting(WideToUtf8(path), Platform::Access::Read, &file_).ok()) {
      throw Ostrel::KeptoraFileAccessWhileReadingException(L"Cannot open file for reading: " + path);
    }
    CheckUnchanged();
  }

  int64_t size() const override { return size_; }

  size_t Read(void* into, size_t max) override {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size_ - position_, static_cast<int64_t>(max)));
    if (want == 0) return 0;
    size_t got = 0;
    if (!file_->Read(into, want, &got).ok()) {
      throw Ostrel::KeptoraFileAccessWhileReadingException(L"Error reading file: " + path_);
    }
    // Short only at the end of the file: it shrank.
    if (got != want) throw Changed();
    position_ += static_cast<int64_t>(got);
    if (position_ == size_) CheckUnchanged();
    return got;
  }

  bool Rewind() override {
    int64_t at = -1;
    if (!file_->Seek(0, Platform::SeekOrigin::Begin, &at).ok() || at != 0) return false;
    position_ = 0;
    return true;
  }

 private:
  void CheckUnchanged() {
    Platform::FileInfo info;
    if (!file_->GetInfo(&info).ok() || !(FileVersion::Of(info) == version_)) throw Changed();
  }

  Ostrel::KeptoraFileAccessWhileReadingException Changed() const {
    return Ostrel::KeptoraFileAccessWhileReadingException(L"File changed while it was sent: " + path_);
  }

  std::wstring path_;
  int64_t size_;
  FileVersion version_;
  int64_t position_ = 0;
  std::unique_ptr<Platform::File> file_;
};

}  // namespace

bool FileSender::UploadFile(FileQueueInfo& entry) {
  SetProgressContext(entry.size, 0, entry.size);
  if (segmentSize_ > 0 && entry.size > segmentSize_) return UploadSegmented(entry);
  return UploadWhole(entry);
}

std::vector<uint8_t> FileSender::ReadSegment(const std::wstring& path, int64_t offset, int64_t length) {
  std::vector<uint8_t> buffer;
  if (length <= 0) return buffer;
  std::unique_ptr<Platform::File> file;
  int64_t position = 0;
  if (!environment_.fileSystem.OpenExisting(WideToUtf8(path), Platform::Access::Read, &file).ok() ||
      !file->Seek(offset, Platform::SeekOrigin::Begin, &position).ok()) {
    throw Ostrel::IOException(L"Cannot read file: " + path);
  }
  buffer.resize(static_cast<size_t>(length));
  size_t got = 0;
  if (!file->Read(buffer.data(), buffer.size(), &got).ok()) throw Ostrel::IOException(L"Error reading file: " + path);
  buffer.resize(got);
  return buffer;
}

bool FileSender::UploadSegmented(FileQueueInfo& entry) {
  BackupStatistics1& statistics = environment_.configuration.backupStatistics;
  const int64_t segment = segmentSize_;
  const int64_t count = (entry.size + segment - 1) / segment;
  int64_t remaining = entry.size;
  // Whether this transfer sent any segment: the result is set back at each
  // segment, so it alone cannot tell at the end.
  bool sentAny = false;
  for (int64_t index = 0; index < count;) {
    if (!StillTheVersionRead()) {
      result_ = UnableToAccessFile;
      return false;
    }
    result_ = Transferring;
    const int64_t length = std::min(segment, remaining);
    const int64_t offset = index * segment;
    const std::vector<uint8_t> buffer = ReadSegment(readPath_, offset, length);
    if (static_cast<int64_t>(buffer.size()) < length || !StillTheVersionRead()) {
      result_ = UnableToAccessFile;
      return false;
    }
    const std::wstring segmentChecksum = FileChecksum(buffer);
    SetProgressContext(entry.size, offset, length);

    CheckOutcome outcome = RetryLater;
    int32_t resumeOffered = -1;  // not taken: see below
    if (!DoYouHaveIt(entry, *entry.checksum, segmentChecksum, length, static_cast<int32_t>(index), &resumeOffered,
                     &outcome)) {
      if (outcome != RetryLater || StopIfCancelled()) return false;
      environment_.sleep(1000);
      statistics.numSegmentsFailed += 1;
      continue;
    }
    if (outcome == AccountProblem) return false;
    environment_.sleep(ThrottleDelayMs());

    if (outcome == NeedUpload) {
      if (!SendSegmentWithRetry(buffer, entry, segmentChecksum, static_cast<int32_t>(index), length)) {
        if (!retryFlag_) return false;
        statistics.numSegmentsFailed += 1;
        continue;
      }
      if (result_ != Uploaded) return false;
      sentAny = true;
      environment_.reports.OnSegmentDone(currentPath_, index * length, entry.size);
      remaining -= length;
    } else if (outcome == HaveIt) {
      progress.Fire(currentPath_, 1.0f, static_cast<int32_t>(length));
      statistics.numSegmentsAlreadyHaveit += 1;
      remaining -= length;
      environment_.reports.OnSegmentDone(currentPath_, index * length, entry.size);
      // The server may offer to go on after the segments it already holds
      // ("resume_segment"). It holds them under this file's key: the
      // checksum of the last 2,000,000 bytes, the size and a time in whole
      // seconds, which a later version of the file can share. Skipping them
      // would let it assemble segments of two versions, so each is checked
      // against the bytes read now, like any other; those it holds cost a
      // check, not an upload.
    }
    ++index;
  }

  for (;;) {
    CheckOutcome outcome = RetryLater;
    int32_t ignored = -1;
    if (DoYouHaveIt(entry, *entry.checksum, L"", entry.size, -1, &ignored, &outcome)) {
      if (outcome == HaveIt) {
        if (sentAny) {
          result_ = Uploaded;
        } else {
          result_ = AlreadyInStowvault;
          progress.Fire(currentPath_, 1.0f, int32_t{-1});
        }
        return true;
      }
      errorText_.clear();
      Fail(TransferError, ErrorLevelSenderFailure);
      if (outcome == NeedUpload) lastAnswer_ += L"\n" + environment_.text(L"HandShakeError");
      return false;
    }
    if (outcome != RetryLater || StopIfCancelled()) return false;
    environment_.sleep(1000);
  }
}

bool FileSender::UploadWhole(FileQueueInfo& entry) {
  SetProgressContext(entry.size, 0, entry.size);
  // Taken as the file is streamed, like the send: memory stays bounded
  // whatever the file's size, and the version it is of is known.
  FileChecksumResult data;
  try {
    data = FileChecksum(readPath_, environment_.fileSystem, true);
  } catch (const Ostrel::KeptoraFileAccessWhileReadingException& e) {
    // Changed or unreadable as it is read for the upload: as when that
    // happens while it is sent.
    environment_.log.Write(e.Message());
    result_ = UnableToAccessFile;
    return false;
  }
  const std::wstring& dataChecksum = data.checksum;
  if (entry.checksum != dataChecksum) {
    ComputeChecksum(entry, true);
    if (entry.checksum != dataChecksum) {
      const std::wstring text = L"File checksum: " + entry.checksum.value_or(L"") + L"\n" +
                                L"Seg checksum: " + dataChecksum + L"\n" + L"Size: " + std::to_wstring(entry.size) +
                                L"\n" + L"Seg Size: " + std::to_wstring(data.size) + L"\n";
      environment_.log.Write(text + L" \npath:" + currentPath_);
      Network::SendErrorReport(L"sendfile client_seg_mismatch", text, currentPath_, environment_.configuration,
                               environment_.log);
    }
  }
  // What goes up is the version just read; the entry records it when its
  // checksum is that of the bytes sent.
  versionRead_ = data.version;
  if (entry.checksum == dataChecksum) {
    entry.version = (readPath_ != currentPath_ ? copiedVersion_ : data.version).Stamp();
  }
  static const std::vector<uint8_t> kReadWhileSent;
  const std::vector<uint8_t>& content = data.content ? *data.content : kReadWhileSent;
  return SendSegmentWithRetry(content, entry, dataChecksum, -1, data.size);
}

bool FileSender::SendSegmentWithRetry(const std::vector<uint8_t>& segment, FileQueueInfo& entry,
                                      const std::wstring& checksum, int32_t index, int64_t length) {
  for (int attempt = 1;; ++attempt) {
    retryFlag_ = false;
    if (SendSegment(segment, entry, checksum, index, length)) return true;
    // A file that changed would only be sent again under a checksum that is
    // no longer its own.
    if (retryFlag_ || attempt >= kSendAttempts || result_ == UnableToAccessFile || StopIfCancelled()) return false;
  }
}

bool FileSender::SendSegment(const std::vector<uint8_t>& segment, FileQueueInfo& entry, const std::wstring& checksum,
                             int32_t index, int64_t length) {
  BackupStatistics1& statistics = environment_.configuration.backupStatistics;
  SetBinary(true);
  Network::RequestForm form(true, true);
  form.AddField(L"a", L"s");
  form.AddField(L"cs", index == -1 ? checksum : entry.checksum.value_or(L""));
  form.AddField(L"scs", index == -1 ? std::wstring() : checksum);
  form.AddField(L"s", std::to_wstring(length));
  form.AddField(L"ts", std::to_wstring(entry.size));
  form.AddField(L"sn", std::to_wstring(index));
  form.AddField(L"lm", Network::FormatFileTime(entry.lastWriteTime));
  Network::BuildCommonFields(form, environment_.configuration);
  form.AddField(L"nameoffile", Network::UrlEncode(currentPath_));

  std::wstring answerText;
  const Utility::DateTime asked = Utility::DateTime::Now();
  try {
    // That the file is still the version sent once the answer is in is
    // checked where every success is (Confirmed).
    if (index == -1 && static_cast<int64_t>(segment.size()) == length && length > 0) {
      // A small file read whole with its checksum goes from memory.
      form.AddFilePart(L"fc", segment);
      answerText = PostBytes(form.FrozenBody(), true);
    } else if (index == -1) {
      WholeFileContent content(environment_.fileSystem, readPath_, versionRead_);
      answerText = PostStream(form, L"fc", content, true);
    } else {
      form.AddFilePart(L"fc", segment);
      answerText = PostBytes(form.FrozenBody(), true);
    }
  } catch (const Ostrel::KeptoraFileAccessWhileReadingException& e) {
    // The file, not the network, and nothing to send again: the body was
    // cut short before a mix of two versions could go out whole, or the
    // answer is about a version the file no longer is.
    if (StopIfCancelled()) return false;
    environment_.log.Write(e.Message());
    result_ = UnableToAccessFile;
    return false;
  } catch (const Ostrel::WebException& e) {
    if (StopIfCancelled()) return false;  // the abort of a cancel is no network failure
    const bool trust = e.Status() == Ostrel::TrustFailure || e.Status() == Ostrel::SecureChannelFailure;
    // Reported and logged as an outage begins, only counted while it lasts.
    if (!environment_.engine.trouble.Offline()) {
      Network::SendErrorReport(L"sendfile network " + Ostrel::WebExceptionStatusName(e.Status()),
                               e.Detail() + L" - " + e.Message(), currentPath_, environment_.configuration,
                               environment_.log);
      environment_.log.Write(e.Message());
    }
    if (!trust) {
      retryFlag_ = true;
      environment_.engine.trouble.ServerUnreachable(e.Message(), environment_.log);
    }
    lastAnswer_ = e.Message();
    statistics.numSegmentsFailed += 1;
    OnNetworkFailure();
    return false;
  }
  if (StopIfCancelled()) return false;
  environment_.engine.trouble.ServerReachable(environment_.log, asked);
  Network::ServerResponse answer = Network::ParseResponse(answerText);
  const auto resp = answer.find(L"resp");
  if (resp != answer.end() && resp->second == L"1") {
    result_ = Uploaded;
    statistics.numSegmentsPhysicallySent += 1;
    return true;
  }

  // The bytes that were sent: in memory, or (a whole file streamed from
  // disk) those whose checksum was taken as they were read.
  const std::wstring readChecksum = segment.empty() && index == -1 ? checksum : FileChecksum(segment);
  const std::wstring oldChecksum = entry.checksum.value_or(L"");
  ComputeChecksum(entry, true);
  const std::wstring newChecksum = entry.checksum.value_or(L"");
  const std::wstring text = L"Send segment failed with response: " + Network::AnswerExcerpt(answerText) + L"\n" +
                            L"File checksum: " +
                            oldChecksum + L"\n" + L"Segment: " + std::to_wstring(index) + L"\n" +
                            L"Seg. Checksum: " + checksum + L"\n" + L"Seg. Size: " + std::to_wstring(length) + L"\n" +
                            L"Recomputed file checksum: " + newChecksum + L"\n" + L"Recomputer seg. checksum: " +
                            readChecksum + L"\n" + L"File. Size: " +
                            std::to_wstring(entry.size);
  environment_.log.Write(text);
  Network::SendErrorReport(newChecksum != oldChecksum ? L"sendfile client_mismatch" : L"sendfile resp", text,
                           currentPath_, environment_.configuration, environment_.log);
  statistics.numSegmentsFailed += 1;
  errorText_ = resp != answer.end() ? resp->second : std::wstring();
  Fail(TransferError, ErrorLevelSenderFailure);
  return false;
}

}  // namespace KeptoraNative::Model
