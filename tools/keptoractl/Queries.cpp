/*
 * Turns each question to the engine into one call: build the request, let EngineSession::Ask wait
 * for the matching reply, and decode it. Most questions carry a fresh request id, so that Ask can
 * tell their replies from others of the same type; status and active state are matched by type
 * alone. A Failure from Ask passes through to the caller. The remaining functions turn decoded
 * values into text for display.
 */
#include "tools/keptoractl/Queries.h"

#include "foundation/TextConversion.h"
#include "history/HistoryFile.h"
#include "ipc/TroubleTexts.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Text.h"
#include "upload/ResultCodeText.h"
#include "upload/StatusTexts.h"

namespace Keptoractl {

using namespace KeptoraNative::Ipc;

StatusRecord AskStatus(EngineSession& session) {
  return ReadStatusReply(session.Ask(BuildStatusRequest(1), kStatusReply));
}

EngineDetails AskDetails(EngineSession& session) {
  const int32_t id = session.NewRequestId();
  return ReadEngineDetails(session.Ask(BuildEngineDetailsRequest(id), kEngineDetails, id));
}

TroubleRecord AskTrouble(EngineSession& session) {
  const int32_t id = session.NewRequestId();
  return ReadTroubleReply(session.Ask(BuildTroubleRequest(id), kTroubleReply, id));
}

std::optional<int64_t> ShownRate(const std::optional<KeptoraNative::Model::BackupCycleRecord>& cycle, bool active,
                                 const TroubleRecord& trouble) {
  if (!cycle) return std::nullopt;
  auto figures = cycle->RunningStatisticsAtCompletion;  // its getters are not const
  // One figure, the rate within a transfer, helps decide whether anything moves, and another is
  // the one returned. The cast below drops any fraction of a byte.
  if (!KeptoraNative::Model::UploadMoving(active, trouble.offline, figures.CurrentBytesPerSecIntraTransfer())) {
    return std::nullopt;
  }
  return static_cast<int64_t>(figures.CurrentBytesPerSec());
}

std::string RateText(const std::optional<int64_t>& rate) { return rate ? BytesText(*rate) + "/s" : "-"; }

std::vector<std::string> TroubleTexts(const TroubleRecord& trouble) {
  std::vector<std::string> lines;
  for (const std::wstring& line :
       TroubleLines(trouble, [](int64_t ticks) { return Wide(TimeText(ticks)); })) {
    lines.push_back(Shown(line));
  }
  return lines;
}

// Either reply type ends the wait, and the type itself is the answer.
bool AskActive(EngineSession& session) {
  return session.Ask(BuildHeaderOnly(kActiveStateQuery), {kBackupActivated, kBackupSuspended}).type() ==
         kBackupActivated;
}

FileInfo AskFileInfo(EngineSession& session, const std::wstring& path) {
  const int32_t id = session.NewRequestId();
  return ReadFileInfoResponse(session.Ask(BuildFileInfoRequest(path, id), kFileInfoResponse, id));
}

KeptoraNative::SelectionRule AskSelection(EngineSession& session, const std::wstring& path) {
  const int32_t id = session.NewRequestId();
  const int32_t rule = session.Ask(BuildSelectionRequest(path, id), kSelectionReply, id).I32(12);
  // Checked before the cast, so that callers only get values up to TooLarge. A rule added after
  // TooLarge has to raise this bound, or it is refused as unknown.
  if (rule < 0 || rule > static_cast<int32_t>(KeptoraNative::SelectionRule::TooLarge)) {
    throw Failure("the engine named a selection rule this keptoractl does not know (" + std::to_string(rule) + ")");
  }
  return static_cast<KeptoraNative::SelectionRule>(rule);
}

std::optional<KeptoraNative::Model::BackupCycleRecord> AskCycle(EngineSession& session, int32_t index) {
  const int32_t id = session.NewRequestId();
  const std::optional<std::string> archive =
      ReadBackupCycleResponse(session.Ask(BuildBackupCycleRequest(index, id), kBackupCycleResponse, id));
  // A reply without an archive means there is no such cycle, which is not an error; an archive
  // that cannot be parsed becomes a Failure with the default status 1.
  if (!archive) return std::nullopt;
  try {
    return KeptoraNative::Model::CycleFromArchiveText(Ostrel::Text::Utf16LEToWide(*archive));
  } catch (const OstrelException& e) {
    throw Failure("the engine sent a backup cycle that cannot be read: " + Narrow(e.Message()));
  }
}

std::string CycleStatusText(KeptoraNative::Model::CycleStatus status) {
  static const char* const kNames[] = {"Starting", "Running", "Suspending", "Completed", "Aborted"};
  // A negative status turns into a very large size_t, so the one comparison covers both ends: 3
  // gives "Completed", while 5 and -1 give "Unknown".
  const auto index = static_cast<size_t>(status);
  return index < 5 ? kNames[index] : "Unknown";
}

std::string ResultText(int32_t code, int32_t level) { return Narrow(KeptoraNative::Model::ResultCodeText(code, level)); }

}  // namespace Keptoractl
