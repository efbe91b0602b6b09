/*
 * Turns a snapshot of the engine's trouble into a flat record, and such a record into lines for a
 * person. The record replaces the snapshot's optional parts with a flag and plain fields beside
 * it, times as raw numbers, so a field means something only while its flag is set, and
 * TroubleLines tests the flag first. Neither function keeps state, and the lines come in a fixed
 * order: server, account, unreadable, saving.
 */
#include "ipc/TroubleTexts.h"

namespace KeptoraNative::Ipc {

TroubleRecord TroubleRecordOf(const EngineTrouble::Snapshot& trouble) {
  TroubleRecord record;
  if (trouble.outage) {
    record.offline = true;
    record.offlineSince = trouble.outage->since.Raw();
    record.failedAttempts = trouble.outage->failedAttempts;
    record.serverError = trouble.outage->lastError;
  }
  if (trouble.account) {
    record.accountProblem = true;
    record.accountProblemSince = trouble.account->since.Raw();
    record.accountProblemReason = trouble.account->reason;
  }
  // Unreadable files have no flag of their own: these fields are copied in any case, and
  // TroubleLines judges by the count and the path whether there is anything to tell.
  record.unreadableNotQueued = trouble.unreadable.notQueued;
  record.lastUnreadableTime = trouble.unreadable.lastTime.Raw();
  record.lastUnreadablePath = trouble.unreadable.lastPath;
  record.lastUnreadableReason = trouble.unreadable.lastReason;
  if (trouble.save) {
    record.saveFailed = true;
    record.saveFailedSince = trouble.save->since.Raw();
    record.saveFailedWhat = SavedName(trouble.save->what);
    record.saveFailedReason = trouble.save->reason;
  }
  return record;
}

std::vector<std::wstring> TroubleLines(const TroubleRecord& trouble,
                                       const std::function<std::wstring(int64_t)>& timeText) {
  std::vector<std::wstring> lines;
  if (trouble.offline) {
    std::wstring line = L"Server:    no answer since " + timeText(trouble.offlineSince) + L", " +
                        std::to_wstring(trouble.failedAttempts) +
                        (trouble.failedAttempts == 1 ? L" failed attempt" : L" failed attempts");
    if (!trouble.serverError.empty()) line += L"; the last: " + trouble.serverError;
    lines.push_back(line);
  }
  if (trouble.accountProblem) {
    lines.push_back(L"Account:   " + trouble.accountProblemReason + L" (since " +
                    timeText(trouble.accountProblemSince) + L")");
  }
  // Either sign is enough. With a count of 0 and a path set, the line goes straight to the last
  // one met; with 3 it first says "3 files or folders not backed up".
  if (trouble.unreadableNotQueued > 0 || !trouble.lastUnreadablePath.empty()) {
    std::wstring line = L"Unreadable: ";
    if (trouble.unreadableNotQueued > 0) {
      line += std::to_wstring(trouble.unreadableNotQueued) +
              (trouble.unreadableNotQueued == 1 ? L" file or folder" : L" files or folders") +
              L" not backed up (counted as failing); ";
    }
    line += L"the last met at " + timeText(trouble.lastUnreadableTime) + L": " + trouble.lastUnreadablePath + L": " +
            trouble.lastUnreadableReason;
    lines.push_back(line);
  }
  if (trouble.saveFailed) {
    lines.push_back(L"Saving:    " + trouble.saveFailedWhat + L" cannot be saved since " +
                    timeText(trouble.saveFailedSince) + L": " + trouble.saveFailedReason);
  }
  return lines;
}

}  // namespace KeptoraNative::Ipc
