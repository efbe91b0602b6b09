/*
 * Backs up one file: it fixes the version to be read, asks the server whether it already holds
 * that content, and uploads it only if it does not. SendFile drives the rest: an optional snapshot
 * copy, then the checksum, then DoYouHaveIt repeated while the servers cannot answer, then the
 * upload. Success is reported only once the file read is confirmed unchanged. The steps share
 * readPath_ (what is opened), currentPath_ (what is reported), versionRead_ and result_, so they
 * must run in that order. Failures leave either as a false return with result_ describing the
 * file's state, or as an exception when the file cannot be read or an answer makes no sense.
 */
#include "upload/FileSender.h"

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "network/CertificateWarning.h"
#include "network/ErrorReport.h"
#include "network/WebForm.h"
#include "service/shadowcopy/CopyFolder.h"
#include "service/shadowcopy/ShadowCopyFlag.h"
#include "upload/FileChecksum.h"
#include "upload/ThrottleDelay.h"

namespace KeptoraNative::Model {

namespace {

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

// A whole decimal number, or false.
bool ParseInteger(const std::wstring& text, int64_t* value) {
  // The whole text must be consumed: "12" gives 12, while "12x" stops after two of three
  // characters and is refused, with 12 already stored in value. Callers must therefore use value
  // only after a true return. Negative numbers pass, so range checks are left to the callers.
  if (text.empty()) return false;
  size_t used = 0;
  try {
    *value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    // Text without digits and numbers beyond 64 bits both make stoll throw, and both count as not
    // a number.
    return false;
  }
  return used == text.size();
}

}  // namespace

// The base class is built first, so it reads the configuration from the parameter before that is
// moved into environment_. After the move only environment_ may be used, as pace_ does. Without a
// shared pace the sender keeps its own.
FileSender::FileSender(Environment environment, Network::ConnectionTokenHolder* holder, bool prefetchMode,
                       std::ostream& console)
    : WebserviceRequestPoster(environment.configuration, holder, console),
      environment_(std::move(environment)),
      prefetchMode_(prefetchMode),
      pace_(environment_.pace != nullptr ? environment_.pace : &ownPace_) {
  SetTarget(Network::WebServiceUrl(environment_.configuration));
}

FileSender::~FileSender() = default;

void FileSender::OnNetworkFailure() { Fail(ServerErrorMessage, ErrorLevelSenderFailure); }

// The result is stored before the notification fires, so a listener that looks at it finds the new
// one. This only records and announces; the caller still has to leave with false.
void FileSender::Fail(int32_t resultCode, int32_t level) {
  result_ = resultCode;
  resultNotification.Fire(currentPath_, level);
}

// Combines the pace learned from the server's answers with the user's own settings. The qualified
// name is needed because this member hides the free function it calls.
int32_t FileSender::ThrottleDelayMs() const {
  return Model::ThrottleDelayMs(pace_->DelayMs(), environment_.configuration.ThrottleManual,
                                environment_.options.veryFast != 0);
}

// Returns false only when no turn was obtained. A copy that cannot be made is logged and still
// returns true: readPath_ then stays at the original, which is read directly.
bool FileSender::PrepareReadPath(const FileQueueInfo& entry) {
  // One snapshot copy at a time in the process; a cancelled sender stops
  // waiting for its turn.
  ShadowCopyTurn turn(ShadowCopyFlag::Process(), [this] { return cancelled(); });
  if (!turn.held()) return false;
  std::string temporary;
  if (!environment_.fileSystem.CreateUniqueFile(WideToUtf8(environment_.temporaryFolder), kCopyFilePrefix, &temporary).ok()) {
    environment_.log.Write(L"Failed to make shadow copy of " + entry.Path());
    return true;
  }
  // The unique file already exists at this point and reserves the name; the snapshot is written
  // over it, and a failed attempt has to delete it again.
  const std::wstring copy = Utf8ToWide(temporary);
  std::unique_ptr<Platform::File> check;
  // The copy is of a known version only when the source was the same one
  // before and after it; that version is what the entry records as read.
  const std::string source = WideToUtf8(entry.Path());
  Platform::FileInfo before;
  Platform::FileInfo after;
  if (environment_.fileSystem.GetInfo(source, Platform::LinkPolicy::Follow, &before).ok() &&
      environment_.snapshot(entry.Path(), copy) &&
      environment_.fileSystem.GetInfo(source, Platform::LinkPolicy::Follow, &after).ok() &&
      FileVersion::Of(before) == FileVersion::Of(after) &&
      environment_.fileSystem.OpenExisting(temporary, Platform::Access::Read, &check).ok()) {
    // Kept apart from the copy's own version, because the queue entry must describe the source.
    // Setting readPath_ is what marks a copy as in use, and also what makes SendFile remove it.
    copiedVersion_ = FileVersion::Of(before);
    readPath_ = copy;
    environment_.log.Write(L"Shadow copy performed of " + entry.Path() + L" copied to " + copy);
  } else {
    environment_.log.Write(L"Failed to make shadow copy of " + entry.Path());
    environment_.fileSystem.Delete(temporary);
  }
  return true;
}

// Leaves the entry with a checksum and versionRead_ with the version it belongs to, either by
// keeping the stored checksum or by reading the file again. Throws when the file cannot be read.
void FileSender::ComputeChecksum(FileQueueInfo& entry, bool forced) {
  Platform::FileInfo info;
  const std::string native = WideToUtf8(readPath_);
  if (!environment_.fileSystem.ProbeReadableFile(native, &info).ok()) {
    // The probe does not say why it failed, so opening the file decides between the two
    // exceptions: it cannot be opened at all, or it opens but gives no usable information.
    std::unique_ptr<Platform::File> file;
    if (!environment_.fileSystem.OpenExisting(native, Platform::Access::Read, &file).ok()) {
      throw Ostrel::FileNotFoundException(L"Cannot open file for reading: " + readPath_);
    }
    throw Ostrel::IOException(L"Cannot read file information: " + readPath_);
  }
  const FileVersion now = FileVersion::Of(info);
  // A snapshot copy is always read afresh, since the entry's stamp is that of the source and says
  // nothing about the copy.
  const bool copy = readPath_ != currentPath_;
  // A stored checksum is kept for the very version it was taken of, and for
  // no other.
  if (!forced && !copy && entry.checksum && !entry.checksum->empty() && entry.version == now.Stamp()) {
    versionRead_ = now;
    return;
  }
  const FileChecksumResult computed = FileChecksum(readPath_, environment_.fileSystem);
  entry.checksum = computed.checksum;
  entry.size = computed.size;
  entry.lastWriteTime = computed.lastWriteTime;
  // Two versions are kept for a copy: the entry gets the source's, for comparison on a later
  // attempt, while versionRead_ gets the copy's, which StillTheVersionRead looks up under
  // readPath_. Without a copy they are the same.
  entry.version = (copy ? copiedVersion_ : computed.version).Stamp();
  versionRead_ = computed.version;
  // The permission to upload without asking was given for the earlier content; a newly computed
  // checksum has to be asked about again.
  entry.flags &= static_cast<uint8_t>(~FileQueueInfo::kUploadWithoutAsking);
}

// True means the file is settled: held by the server, uploaded, or, in prefetch mode, found to
// need uploading. The entry is updated along the way, so its checksum, version and flags serve a
// later attempt too.
bool FileSender::SendFile(FileQueueInfo& entry) {
  // Before any look at the file or its snapshot copy: whatever changes it
  // afterwards is after the capture.
  captureTime_ = Utility::DateTime::Now();
  result_ = Transferring;
  currentPath_ = entry.Path();
  readPath_ = entry.Path();
  SetCurrentPath(currentPath_);
  // The snapshot copy is the user's data in a place of ours: it goes on
  // every way out, exceptions included.
  struct RemoveCopy {
    FileSender& sender;
    ~RemoveCopy() {
      // Equal paths mean that no copy was made. Without this test the user's own file would be
      // deleted.
      if (sender.readPath_ == sender.currentPath_) return;
      if (!sender.environment_.fileSystem.Delete(WideToUtf8(sender.readPath_)).ok()) {
        sender.environment_.log.Write(L"Error deleting shadow copied file: " + sender.readPath_);
      }
      sender.readPath_ = sender.currentPath_;
    }
  } removeCopy{*this};

  if ((entry.flags & FileQueueInfo::kUseShadowCopy) != 0 && environment_.snapshot) {
    if (!PrepareReadPath(entry)) return false;
  }
  ComputeChecksum(entry, false);
  if (!entry.checksum || entry.checksum->empty()) {
    result_ = FileNotFound;
    return false;
  }

  // A file marked to go without asking is still asked about when the server wants segments,
  // because the segment size is taken from that answer.
  const bool askFirst = (entry.flags & FileQueueInfo::kUploadWithoutAsking) == 0 ||
                        (entry.flags & FileQueueInfo::kServerWantsSegments) != 0;
  if (askFirst) {
    for (;;) {
      CheckOutcome outcome = RetryLater;
      int32_t resume = -1;
      if (!DoYouHaveIt(entry, *entry.checksum, L"", entry.size, -1, &resume, &outcome)) {
        // Only RetryLater leads to another round, after a second's pause; any other outcome with a
        // false return ends the file. Cancellation is checked before the pause so that a stopped
        // sender does not ask again.
        if (outcome != RetryLater || StopIfCancelled()) return false;
        environment_.sleep(1000);
        continue;
      }
      if (outcome == HaveIt) {
        // The server's answer concerns the checksum that was sent. If the file has changed since
        // it was read, the new content is not covered and the file must not count as backed up.
        if (!Confirmed()) return false;
        environment_.configuration.backupStatistics.numFilesAlreadyHaveit += 1;
        progress.Fire(currentPath_, 1.0f, int32_t{-1});
        result_ = AlreadyInStowvault;
        return true;
      }
      if (outcome == NeedUpload) break;
      Fail(ServerInternalError, ErrorLevelSenderFailure);
      return false;
    }
  }

  // Prefetching ends here, with nothing transferred. The segment flag is stored in the entry so
  // that the sender which later uploads it asks again and learns the segment size.
  if (prefetchMode_) {
    result_ = Prefetched_DONOTTRANSLATE_;
    if (segmentSize_ > 0) entry.flags |= FileQueueInfo::kServerWantsSegments;
    return true;
  }
  if (!UploadFile(entry) || !Confirmed()) return false;
  environment_.configuration.backupStatistics.numFilesActuallyTransferred += 1;
  return true;
}

// Looks at the path that was actually read, so with a snapshot copy later changes to the original
// do not matter. A file that has vanished counts as changed.
bool FileSender::StillTheVersionRead() {
  Platform::FileInfo info;
  return environment_.fileSystem.GetInfo(WideToUtf8(readPath_), Platform::LinkPolicy::Follow, &info).ok() &&
         FileVersion::Of(info) == versionRead_;
}

bool FileSender::Confirmed() {
  if (StillTheVersionRead()) return true;
  environment_.log.Write(L"File changed before the server confirmed it: " + currentPath_);
  result_ = UnableToAccessFile;
  return false;
}

bool FileSender::StopIfCancelled() {
  if (!cancelled()) return false;
  result_ = Suspended;
  return true;
}

// Sorts a failed request into three cases: post again at once (retry), ask again later
// (RetryLater), or give the file up, where outcome keeps the caller's NeedUpload. A request ended
// by cancellation is neither reported nor counted as an outage.
bool FileSender::HandleWebException(const Ostrel::WebException& e, CheckOutcome* outcome, bool* retry) {
  *retry = false;
  lastAnswer_ = e.Message();
  if (cancelled()) return false;
  // The sender asks again every second while the servers are silent: the
  // report goes once, as the outage begins (servers known to be out of
  // reach would not get it either), and the outage is counted, not logged,
  // from then on.
  if (!environment_.engine.trouble.Offline()) {
    Network::SendErrorReport(L"doyouhaveit network " + Ostrel::WebExceptionStatusName(e.Status()),
                             e.Detail() + L" - " + e.Message(), currentPath_, environment_.configuration,
                             environment_.log);
  }
  // Certificate failures are left out of the outage count and go to the certificate warning below,
  // whose answer decides whether the request is repeated.
  if (e.Status() != Ostrel::TrustFailure && e.Status() != Ostrel::SecureChannelFailure) {
    environment_.engine.trouble.ServerUnreachable(e.Message(), environment_.log);
  }
  switch (e.Status()) {
    case Ostrel::SecureProxyAuthFailure:
      Fail(ProxyAuthenticationError, ErrorLevelSenderFailure);
      return false;
    case Ostrel::TrustFailure:
    case Ostrel::SecureChannelFailure:
      *retry = Network::RaiseCertificateWarning(environment_.log, environment_.engine);
      // Not asked again: the file has failed, like a segment the same
      // failure ends, and is recorded and shown as such.
      if (!*retry) OnNetworkFailure();
      return false;
    default:
      *outcome = RetryLater;
      OnNetworkFailure();
      return false;
  }
}

// Always throws, so code after a call can rely on the value being within its range.
void FileSender::OutOfRange(const std::wstring& key, int64_t value, const std::wstring& answer) {
  throw Ostrel::KeptoraServerErrorException(L"Improper response. " + key + L" out of range: " + std::to_wstring(value) +
                                            L" [" + answer + L"]");
}

// Asks about the whole file when segmentIndex is -1, otherwise about one segment. True means the
// server gave a usable answer, NeedUpload or HaveIt. The loop repeats only after a certificate
// failure that may be retried.
bool FileSender::DoYouHaveIt(const FileQueueInfo& entry, const std::wstring& fileChecksum,
                             const std::wstring& segmentChecksum, int64_t segmentLength, int32_t segmentIndex,
                             int32_t* resumeSegment, CheckOutcome* outcome) {
  for (;;) {
    // A false return asks the caller to try again only where it says so
    // (RetryLater); every other failure ends the file.
    *outcome = NeedUpload;
    SetBinary(false);
    Network::RequestForm form(false, true);
    form.AddField(L"a", L"hi");
    form.AddField(L"cs", fileChecksum);
    form.AddField(L"scs", segmentIndex == -1 ? std::wstring() : segmentChecksum);
    form.AddField(L"p", Network::UrlEncode(currentPath_));
    form.AddField(L"s", std::to_wstring(segmentLength));
    form.AddField(L"ts", std::to_wstring(entry.size));
    form.AddField(L"lm", Network::FormatFileTime(entry.lastWriteTime));
    form.AddField(L"seg", std::to_wstring(segmentIndex));
    if (prefetchMode_) form.AddField(L"thr", L"p");
    Network::BuildCommonFields(form, environment_.configuration);

    std::wstring answerText;
    // Taken before posting, so the trouble tracker gets the time the question was asked and not
    // the time the answer arrived.
    const Utility::DateTime asked = Utility::DateTime::Now();
    try {
      answerText = PostForm(form, false);
    } catch (const Ostrel::WebException& e) {
      bool retry = false;
      HandleWebException(e, outcome, &retry);
      if (retry) continue;
      return false;
    }
    if (!cancelled()) environment_.engine.trouble.ServerReachable(environment_.log, asked);
    // A cancelled sender's posts answer nothing; that is no server fault to
    // report, and no answer to wait for.
    if (StopIfCancelled()) return false;
    // What logs, the failure list and reports show of the answer: bounded.
    const std::wstring shown = Network::AnswerExcerpt(answerText);
    lastAnswer_ = shown;
    Network::ServerResponse answer = Network::ParseResponse(answerText);
    const auto resp = answer.find(L"resp");
    const bool hasResp = resp != answer.end();

    auto readDelay = [&]() {
      const auto delay = answer.find(L"delay");
      int64_t value = 0;
      if (delay == answer.end() || !ParseInteger(delay->second, &value)) {
        const std::wstring text = L"Improper error response. Error parsing delay: [" + shown + L"]";
        Network::SendErrorReport(L"doyouhaveit parse delay", text, currentPath_, environment_.configuration,
                                 environment_.log);
        throw Ostrel::KeptoraServerErrorException(text);
      }
      // A delay above the limit is refused with an exception, while a negative one is accepted and
      // leaves the pace as it was.
      if (value > kMaxServerDelayMs) OutOfRange(L"delay", value, shown);
      if (value >= 0) pace_->Learn(static_cast<int32_t>(value));
    };

    if (hasResp && resp->second == L"2") {
      environment_.engine.trouble.AccountRefused(L"the server refused the account for a file");
      environment_.engine.accountProblem.Fire(OnAccountProblemTag{});
      *outcome = AccountProblem;
      readDelay();
      Fail(ProblemWithUserAccount, ErrorLevelSenderFailure);
      return false;
    }
    // Handled before readDelay, so a maintenance answer needs no delay field. SendFile sees
    // RetryLater and asks again after its pause.
    if (hasResp && resp->second == L"-99") {
      *outcome = RetryLater;
      Fail(ServerMaintenance, ErrorLevelSenderFailure);
      maintenanceNotification.Fire();
      environment_.reports.OnFileResult(currentPath_, ServerMaintenance);
      return false;
    }
    answerNotification.Fire();
    readDelay();
    if (segmentIndex == -1) {
      // Cleared first, so an answer without a readable size means no segments instead of keeping
      // the size from an earlier answer. Questions about single segments leave the size alone.
      segmentSize_ = 0;
      const auto size = answer.find(L"segsize");
      int64_t value = 0;
      if (size != answer.end() && ParseInteger(size->second, &value)) {
        // The segment is read into one buffer of this size.
        if (value < 0 || value > kMaxSegmentBytes) OutOfRange(L"segsize", value, shown);
        segmentSize_ = static_cast<int32_t>(value);
      }
    }
    if (!hasResp) {
      Network::SendErrorReport(L"doyouhaveit resp", shown, currentPath_, environment_.configuration,
                               environment_.log);
      throw Ostrel::KeptoraGenericException(L"No response from the server: " + shown);
    }
    if (resp->second == L"0") {
      *outcome = NeedUpload;
      return true;
    }
    if (resp->second == L"1") {
      *outcome = HaveIt;
      const auto resume = answer.find(L"resume_segment");
      int64_t value = 0;
      if (resume != answer.end() && ParseInteger(resume->second, &value) && resumeSegment != nullptr) {
        // Within the file's segments; the count itself means none is left.
        const int64_t count = segmentSize_ > 0 ? (entry.size + segmentSize_ - 1) / segmentSize_ : 0;
        if (segmentIndex >= 0 && (value < 0 || value > count)) OutOfRange(L"resume_segment", value, shown);
        *resumeSegment = static_cast<int32_t>(value);
      }
      return true;
    }
    Network::SendErrorReport(L"doyouhaveit resp error", shown, currentPath_, environment_.configuration,
                             environment_.log);
    throw Ostrel::KeptoraGenericException(L"Unexpected response from the server: " + shown);
  }
}

}  // namespace KeptoraNative::Model
