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

bool FileSender::FileUnchanged(const FileQueueInfo& entry) {
  Platform::FileInfo info;
  if (!environment_.fileSystem.GetInfo(WideToUtf8(readPath_), Platform::LinkPolicy::Follow, &info).ok()) return false;
  return Utility::DateTime::FromTimeSpec(info.lastWrite).Raw() == fileTimeAtStart_ && info.size == entry.size;
}

bool FileSender::UploadSegmented(FileQueueInfo& entry) {
  BackupStatistics1& statistics = environment_.configuration.backupStatistics;
  fileTimeAtStart_ = entry.lastWriteTime.Raw();
  const int64_t segment = segmentSize_;
  const int64_t count = (entry.size + segment - 1) / segment;
  int64_t remaining = entry.size;
  // Whether this transfer sent any segment: the result is set back at each
  // segment, so it alone cannot tell at the end.
  bool sentAny = false;
  for (int64_t index = 0; index < count;) {
    if (!FileUnchanged(entry)) {
      result_ = UnableToAccessFile;
      return false;
    }
    result_ = Transferring;
    const int64_t length = std::min(segment, remaining);
    const int64_t offset = index * segment;
    const std::vector<uint8_t> buffer = ReadSegment(readPath_, offset, length);
    if (static_cast<int64_t>(buffer.size()) < length || !FileUnchanged(entry)) {
      result_ = UnableToAccessFile;
      return false;
    }
    const std::wstring segmentChecksum = FileChecksum(buffer);
    SetProgressContext(entry.size, offset, length);

    CheckOutcome outcome = RetryLater;
    int32_t resume = -1;
    if (!DoYouHaveIt(entry, *entry.checksum, segmentChecksum, length, static_cast<int32_t>(index), &resume,
                     &outcome)) {
      if (outcome != RetryLater || StopIfCancelled()) return false;
      environment_.sleep(1000);
      statistics.numSegmentsFailed += 1;
      continue;
    }
    if (outcome == AccountProblem) return false;
    environment_.sleep(ThrottleDelayMs());

    if (outcome == NeedUpload) {
      if (!SendSegmentWithRetry(buffer, entry, segmentChecksum, static_cast<int32_t>(index))) {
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
      if (resume >= 0 && index < resume) {
        index = resume;
        remaining = entry.size - resume * length;
        continue;
      }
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
  const std::vector<uint8_t> buffer = ReadSegment(readPath_, 0, entry.size);
  const std::wstring dataChecksum = FileChecksum(buffer);
  if (entry.checksum != dataChecksum) {
    ComputeChecksum(entry, true);
    if (entry.checksum != dataChecksum) {
      const std::wstring text = L"File checksum: " + entry.checksum.value_or(L"") + L"\n" +
                                L"Seg checksum: " + dataChecksum + L"\n" + L"Size: " + std::to_wstring(entry.size) +
                                L"\n" + L"Seg Size: " + std::to_wstring(buffer.size()) + L"\n";
      environment_.log.Write(text + L" \npath:" + currentPath_);
      Network::SendErrorReport(L"sendfile client_seg_mismatch", text, currentPath_, environment_.configuration,
                               environment_.log);
    }
  }
  return SendSegmentWithRetry(buffer, entry, dataChecksum, -1);
}

bool FileSender::SendSegmentWithRetry(const std::vector<uint8_t>& buffer, FileQueueInfo& entry,
                                      const std::wstring& checksum, int32_t index) {
  for (int attempt = 1;; ++attempt) {
    retryFlag_ = false;
    if (SendSegment(buffer, entry, checksum, index, static_cast<int64_t>(buffer.size()))) return true;
    if (retryFlag_ || attempt >= kSendAttempts || StopIfCancelled()) return false;
  }
}

bool FileSender::SendSegment(const std::vector<uint8_t>& buffer, FileQueueInfo& entry, const std::wstring& checksum,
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
  form.AddFilePart(L"fc", buffer);

  std::wstring answerText;
  try {
    answerText = PostBytes(form.FrozenBody(), true);
  } catch (const Ostrel::WebException& e) {
    if (StopIfCancelled()) return false;  // the abort of a cancel is no network failure
    Network::SendErrorReport(L"sendfile network " + Ostrel::WebExceptionStatusName(e.Status()),
                             e.Detail() + L" - " + e.Message(), currentPath_, environment_.configuration,
                             environment_.log);
    if (e.Status() != Ostrel::TrustFailure && e.Status() != Ostrel::SecureChannelFailure) retryFlag_ = true;
    lastAnswer_ = e.Message();
    statistics.numSegmentsFailed += 1;
    environment_.log.Write(e.Message());
    OnNetworkFailure();
    return false;
  }
  if (StopIfCancelled()) return false;
  Network::ServerResponse answer = Network::ParseResponse(answerText);
  const auto resp = answer.find(L"resp");
  if (resp != answer.end() && resp->second == L"1") {
    result_ = Uploaded;
    statistics.numSegmentsPhysicallySent += 1;
    return true;
  }

  const std::wstring oldChecksum = entry.checksum.value_or(L"");
  ComputeChecksum(entry, true);
  const std::wstring newChecksum = entry.checksum.value_or(L"");
  const std::wstring text = L"Send segment failed with response: " + answerText + L"\n" + L"File checksum: " +
                            oldChecksum + L"\n" + L"Segment: " + std::to_wstring(index) + L"\n" +
                            L"Seg. Checksum: " + checksum + L"\n" + L"Seg. Size: " + std::to_wstring(length) + L"\n" +
                            L"Recomputed file checksum: " + newChecksum + L"\n" + L"Recomputer seg. checksum: " +
                            FileChecksum(buffer) + L"\n" + L"File. Size: " + std::to_wstring(entry.size);
  environment_.log.Write(text);
  Network::SendErrorReport(newChecksum != oldChecksum ? L"sendfile client_mismatch" : L"sendfile resp", text,
                           currentPath_, environment_.configuration, environment_.log);
  statistics.numSegmentsFailed += 1;
  errorText_ = resp != answer.end() ? resp->second : std::wstring();
  Fail(TransferError, ErrorLevelSenderFailure);
  return false;
}

}  // namespace KeptoraNative::Model
