// The commands that report: status, info and history.
#include <cstdio>

#include "ipc/TroubleTexts.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Queries.h"
#include "tools/keptoractl/Text.h"

namespace Keptoractl {

namespace {

using KeptoraNative::Ipc::EngineDetails;
using KeptoraNative::Ipc::FileInfo;
using KeptoraNative::Ipc::StatusRecord;
using KeptoraNative::Ipc::TroubleRecord;
using KeptoraNative::Model::BackupCycleRecord;

// The order is a contract: both loops in Status use the same index into groupFiles,
// groupWithBackupTime and this array, and run to 3. The names are also the "name" values of the
// JSON output, so a rename changes what scripts read.
const char* const kGroupNames[] = {"documents", "media", "other"};

// With nothing to count, a `whole` of 0 gives "100.0 %" rather than a division by zero, so an
// engine that knows no files reads as done. 5 of 8 gives "62.5 %".
std::string Percent(int64_t part, int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", whole > 0 ? 100.0 * static_cast<double>(part) / whole : 100.0);
  return text;
}

// Takes 0 to 999999; the upper bound keeps the cast to int32_t lossless. Text that is no number,
// or too large for a long, makes std::stol throw; the empty handler lets that fall through to the
// same Failure as a value out of range.
int32_t ParseIndex(const std::string& text, const char* what) {
  try {
    size_t used = 0;
    const long value = std::stol(text, &used);
    // std::stol stops at the first character that is no digit, so "12x" yields 12 with `used` at
    // 2; comparing with the size, 3, turns it down.
    if (used == text.size() && value >= 0 && value < 1000000) return static_cast<int32_t>(value);
  } catch (const std::exception&) {
  }
  throw Failure(std::string(what) + " must be a number from 0 on, not \"" + text + "\"", 2);
}

// An empty text means there is nothing to tell: the text form of Status then leaves the part out,
// while its JSON form gives the bare number for any state.
std::string EngineStateText(int32_t state) {
  switch (state) {
    case 1:
      return "starting the backup";
    case 2:
      return "saving its state";
    case 3:
      return "backup complete";
    default:
      return "";
  }
}

}  // namespace

int Status(Context& context) {
  if (!context.arguments.empty()) throw Failure("status takes no arguments", 2);
  EngineSession& session = context.session;
  // The answers come one after another, not as a single snapshot, so figures of a busy engine may
  // differ slightly between them. All are asked before the first output, so a question that throws
  // leaves no half-written report.
  const StatusRecord status = AskStatus(session);
  const EngineDetails details = AskDetails(session);
  const bool active = AskActive(session);
  const TroubleRecord trouble = AskTrouble(session);
  std::optional<BackupCycleRecord> cycle = AskCycle(session, 0);
  // Queued is whatever has no backup time yet: with 100 files known and 90 backed up, 10 are
  // queued. Failing files are not taken off, so the three figures need not add up to the number
  // known.
  const int64_t queued = status.filesKnown - status.filesWithBackupTime;
  // Without a current cycle both byte figures stay 0 and are still reported, in either form.
  int64_t bytesDone = 0;
  int64_t bytesQueued = 0;
  if (cycle) {
    bytesDone = cycle->RunningStatisticsAtCompletion.BytesBackedUp();
    bytesQueued = cycle->RunningStatisticsAtCompletion.BytesToBackup();
  }
  const std::optional<int64_t> rate = ShownRate(cycle, active, trouble);

  if (context.json) {
    std::vector<std::string> groups;
    for (int group = 0; group < 3; ++group) {
      // Each group is finished JSON text here, because JsonArray joins its items with commas and
      // neither quotes nor escapes them.
      groups.push_back(JsonObject()
                           .Add("name", kGroupNames[group])
                           .Add("files", status.groupFiles[group])
                           .Add("backedUp", status.groupWithBackupTime[group])
                           .Text());
    }
    JsonObject json;
    // Fields appear in the order they are added. Nested objects, arrays and null must go through
    // AddRaw: Add would quote them, turning null into the string "null". A negative
    // secondsToFinish is an unknown time, as DurationText also takes it.
    json.Add("running", true)
        .Add("pid", details.processId)
        .Add("service", details.runningAsService)
        .Add("active", active)
        .Add("crawling", status.crawling)
        .Add("engineState", status.engineState)
        .Add("filesBackedUp", status.filesWithBackupTime)
        .Add("filesQueued", queued)
        .Add("filesKnown", status.filesKnown)
        .Add("failures", status.filesFailed)
        .AddRaw("groups", JsonArray(groups))
        .Add("bytesBackedUp", bytesDone)
        .Add("bytesToBackUp", bytesQueued)
        .AddRaw("bytesPerSecond", rate ? std::to_string(*rate) : "null")
        .AddRaw("secondsToFinish", status.secondsToFinish >= 0 ? std::to_string(status.secondsToFinish) : "null")
        .Add("watchedFolders", details.watchedFolders)
        .Add("unwatchedFolders", details.unwatchedFolders)
        .Add("cycles", status.cycles)
        .Add("dataFolder", Narrow(details.dataFolder));
    // Unlike the rate, this key is left out altogether when there is no cycle, so a reader must
    // allow for its absence.
    if (cycle) json.Add("cycleStatus", CycleStatusText(cycle->Status));
    // While the server is reachable the time is forced to 0, which JsonTime writes as null, so an
    // offlineSince left over from earlier cannot show. The other times are passed as they are and
    // become null when they are 0.
    json.AddRaw("server", JsonObject()
                              .Add("reachable", !trouble.offline)
                              .AddRaw("unreachableSince", JsonTime(trouble.offline ? trouble.offlineSince : 0))
                              .Add("failedAttempts", trouble.failedAttempts)
                              .Add("lastError", Narrow(trouble.serverError))
                              .Text())
        .AddRaw("account", JsonObject()
                               .Add("problem", trouble.accountProblem)
                               .AddRaw("since", JsonTime(trouble.accountProblemSince))
                               .Add("reason", Narrow(trouble.accountProblemReason))
                               .Text())
        .AddRaw("unreadable", JsonObject()
                                  .Add("notBackedUp", trouble.unreadableNotQueued)
                                  .Add("lastPath", Narrow(trouble.lastUnreadablePath))
                                  .Add("lastReason", Narrow(trouble.lastUnreadableReason))
                                  .AddRaw("lastTime", JsonTime(trouble.lastUnreadableTime))
                                  .Text())
        .AddRaw("stateSave", JsonObject()
                                 .Add("failing", trouble.saveFailed)
                                 .AddRaw("since", JsonTime(trouble.saveFailedSince))
                                 .Add("what", Narrow(trouble.saveFailedWhat))
                                 .Add("reason", Narrow(trouble.saveFailedReason))
                                 .Text());
    // The lines the status prints, for a reader that shows them as they are.
    std::vector<std::string> lines;
    // The lines are wide text, so the callback widens its formatted time and the finished line is
    // narrowed again. JsonString must quote each one, since JsonArray takes items as they stand.
    for (const std::wstring& line : TroubleLines(trouble, [](int64_t ticks) { return Wide(TimeText(ticks)); })) {
      lines.push_back(JsonString(Narrow(line)));
    }
    json.AddRaw("trouble", JsonArray(lines));
    context.out << json.Text() << "\n";
    return 0;
  }

  std::ostream& out = context.out;
  // Builds for example "running (process 4711, service), backup active, crawling, saving its
  // state"; the last two parts appear just when they apply.
  std::string engine = "running (process " + std::to_string(details.processId) +
                       (details.runningAsService ? ", service" : ", console") + "), backup " +
                       (active ? "active" : "suspended");
  if (status.crawling) engine += ", crawling";
  if (!EngineStateText(status.engineState).empty()) engine += ", " + EngineStateText(status.engineState);
  out << "Engine:    " << engine << "\n";
  // An empty list, which the watch command takes as no trouble, adds no line here.
  for (const std::string& line : TroubleTexts(trouble)) out << line << "\n";
  out << "Files:     " << status.filesWithBackupTime << " of " << status.filesKnown << " backed up ("
      << Percent(status.filesWithBackupTime, status.filesKnown) << "), " << queued << " queued, " << status.filesFailed
      << " failing\n";
  for (int group = 0; group < 3; ++group) {
    out << "  " << kGroupNames[group] << ": " << status.groupWithBackupTime[group] << " of " << status.groupFiles[group]
        << "\n";
  }
  out << "Bytes:     " << BytesText(bytesDone) << " backed up, " << BytesText(bytesQueued) << " to back up\n";
  // Both figures may be unknown: the rate is then an empty optional, and a negative time prints as
  // "unknown". 3720 seconds print as "1 h 02 min".
  out << "Rate:      " << RateText(rate) << ", time to finish " << DurationText(status.secondsToFinish) << "\n";
  out << "Folders:   " << details.watchedFolders << " watched, " << details.unwatchedFolders
      << " left to the crawler\n";
  out << "History:   " << status.cycles << " backup cycle" << (status.cycles == 1 ? "" : "s");
  if (cycle) out << "; the current one " << CycleStatusText(cycle->Status) << " since " << TimeText(cycle->timeBegun.Raw());
  out << "\n";
  out << "Data:      " << Shown(details.dataFolder) << "\n";
  return 0;
}

// Sorts the file into one state by tests whose order matters: unknown to the engine, failing,
// backed up, queued. Failure is tested before the backup time, so a file that was saved once but
// fails now is "failing"; its earlier backup still shows in the JSON as lastBackupTime.
int Info(Context& context) {
  if (context.arguments.size() != 1) throw Failure("info takes one path", 2);
  // The engine is asked by full path, so a relative one is first resolved against this program's
  // working directory, and a trailing slash is dropped.
  const std::string path = AbsolutePath(context.arguments[0]);
  const FileInfo info = AskFileInfo(context.session, Wide(path));
  std::string state;
  std::string why;
  int64_t lastFailureTicks = 0;  // when the file last failed, as the current cycle keeps it
  if (!info.found) {
    // Asked just for a file the engine does not know, to tell one the rules leave out from one
    // they take but that has not turned up.
    const KeptoraNative::SelectionRule rule = AskSelection(context.session, Wide(path));
    if (rule == KeptoraNative::SelectionRule::Selected) {
      state = "not queued";
      why = "the selection takes it, but the crawler has not found it (yet)";
    } else {
      state = "not selected";
      why = KeptoraNative::SelectionRuleText(rule);
    }
  } else if (info.lastResult > 3) {
    // A last result of 3 or less is no failure; the branches below then go by the backup time
    // alone.
    state = "failing";
    why = ResultText(info.lastResult) + ", " + std::to_string(info.failureStreak) + " time" +
          (info.failureStreak == 1 ? "" : "s") + " in a row";
    // The current cycle keeps when each failing file last failed.
    if (std::optional<BackupCycleRecord> cycle = AskCycle(context.session, 0)) {
      // Matched against the path as the engine returned it, not as it was typed. If a name occurs
      // twice, the later entry wins. Without a cycle or a match the ticks stay 0, and both the
      // text and the JSON leave the time out.
      for (const auto& failure : cycle->ReportedFailures) {
        if (failure.filename == info.path) lastFailureTicks = failure.lastFailedAttempt.Raw();
      }
    }
    if (lastFailureTicks != 0) why += ", last " + TimeText(lastFailureTicks);
  } else if (info.lastBackupTime != 0) {
    state = "backed up";
    why = "last backed up " + TimeText(info.lastBackupTime);
  } else {
    state = "queued";
    why = "waiting for its turn";
  }
  if (context.json) {
    JsonObject json;
    // A file that is not found gets just path, state, found and why; the figures in between would
    // have no meaning for it.
    json.Add("path", path).Add("state", state).Add("found", info.found);
    if (info.found) {
      json.Add("size", info.size)
          .Add("priority", info.priority)
          .Add("lastResult", info.lastResult)
          .Add("lastResultText", ResultText(info.lastResult))
          .AddRaw("lastBackupTime", JsonTime(info.lastBackupTime))
          .AddRaw("lastWriteTime", JsonTime(info.lastWriteTime))
          .Add("successStreak", info.successStreak)
          .Add("failureStreak", info.failureStreak);
      if (lastFailureTicks != 0) json.AddRaw("lastFailure", JsonTime(lastFailureTicks));
    }
    json.Add("why", why);
    context.out << json.Text() << "\n";
    return 0;
  }
  std::ostream& out = context.out;
  // The name goes through Shown because this is for a terminal; the JSON form above takes the raw
  // path and relies on JsonString to escape it.
  out << Shown(Wide(path)) << ": " << state << " (" << why << ")\n";
  if (info.found) {
    // Formatted apart so that the stream's own precision stays untouched. The text rounds to two
    // decimals, while the JSON keeps full precision.
    char priority[32];
    std::snprintf(priority, sizeof priority, "%.2f", info.priority);
    out << "  size " << BytesText(info.size) << ", priority " << priority << ", written " << TimeText(info.lastWriteTime)
        << "\n";
    out << "  last result: " << ResultText(info.lastResult) << "\n";
  }
  return 0;
}

// Has two forms, chosen by the first argument: "show N" gives one cycle with its failed files,
// anything else is read as the number of cycles to list. The N is the index the list prints in its
// first column, where 0 is the current cycle.
int History(Context& context) {
  std::vector<std::string>& arguments = context.arguments;
  if (!arguments.empty() && arguments[0] == "show") {
    if (arguments.size() != 2) throw Failure("history show takes the number of one cycle", 2);
    const int32_t index = ParseIndex(arguments[1], "the cycle");
    std::optional<BackupCycleRecord> cycle = AskCycle(context.session, index);
    // A well-formed number without a cycle behind it fails with 1, apart from the 2 used for wrong
    // arguments.
    if (!cycle) throw Failure("there is no backup cycle " + arguments[1] + " in the history", 1);
    std::vector<std::string> failures;
    if (context.json) {
      for (const auto& failure : cycle->ReportedFailures) {
        failures.push_back(JsonObject()
                               .Add("path", Narrow(failure.filename))
                               .Add("size", failure.fileSize)
                               .Add("result", ResultText(failure.resultCode))
                               .Add("failures", failure.numOfFailures)
                               .AddRaw("lastAttempt", JsonTime(failure.lastFailedAttempt.Raw()))
                               .Text());
      }
      context.out << JsonObject()
                         .Add("cycle", index)
                         .Add("status", CycleStatusText(cycle->Status))
                         .AddRaw("begun", JsonTime(cycle->timeBegun.Raw()))
                         .AddRaw("completed", JsonTime(cycle->TimeCompleted.Raw()))
                         .Add("filesBackedUp", cycle->RunningStatisticsAtCompletion.FilesBackedUp())
                         .Add("bytesBackedUp", cycle->RunningStatisticsAtCompletion.BytesBackedUp())
                         .AddRaw("failures", JsonArray(failures))
                         .Text()
                  << "\n";
      return 0;
    }
    std::ostream& out = context.out;
    out << "Cycle " << index << ": " << CycleStatusText(cycle->Status) << "\n";
    out << "  begun      " << TimeText(cycle->timeBegun.Raw()) << "\n";
    out << "  completed  " << TimeText(cycle->TimeCompleted.Raw()) << "\n";
    out << "  files      " << cycle->RunningStatisticsAtCompletion.FilesBackedUp() << " backed up, "
        << BytesText(cycle->RunningStatisticsAtCompletion.BytesBackedUp()) << "\n";
    out << "  failed     " << cycle->ReportedFailures.size() << " file"
        << (cycle->ReportedFailures.size() == 1 ? "" : "s") << "\n";
    for (const auto& failure : cycle->ReportedFailures) {
      // One line per file, ending for example in "3 times, last 2026-12-16 07:40:12 UTC".
      out << "    " << Shown(failure.filename) << ": " << ResultText(failure.resultCode) << ", "
          << failure.numOfFailures << " time" << (failure.numOfFailures == 1 ? "" : "s") << ", last "
          << TimeText(failure.lastFailedAttempt.Raw()) << "\n";
    }
    return 0;
  }
  if (arguments.size() > 1) throw Failure("history takes at most the number of cycles to list", 2);
  // 0 is accepted and lists nothing: the output is then "[]" or the header alone.
  const int32_t wanted = arguments.empty() ? 10 : ParseIndex(arguments[0], "the number of cycles");
  const StatusRecord status = AskStatus(context.session);
  std::vector<std::string> rows;
  std::vector<std::string> lines;
  // With 25 wanted and 8 cycles kept, this asks for indexes 0 to 7. Rows are collected first and
  // printed after the loop, so a question that throws midway leaves no partial list.
  for (int32_t index = 0; index < std::min(wanted, status.cycles); ++index) {
    std::optional<BackupCycleRecord> cycle = AskCycle(context.session, index);
    // The count was read earlier, so a cycle may be missing by now; the list then ends early with
    // what it has, where "show" would fail.
    if (!cycle) break;
    auto& figures = cycle->RunningStatisticsAtCompletion;
    if (context.json) {
      rows.push_back(JsonObject()
                         .Add("cycle", index)
                         .AddRaw("begun", JsonTime(cycle->timeBegun.Raw()))
                         .AddRaw("completed", JsonTime(cycle->TimeCompleted.Raw()))
                         .Add("status", CycleStatusText(cycle->Status))
                         .Add("files", figures.FilesBackedUp())
                         .Add("bytes", figures.BytesBackedUp())
                         .Add("failures", static_cast<int64_t>(cycle->ReportedFailures.size()))
                         .Text());
    } else {
      char line[256];
      // The column widths must match those of the header below. 23 is the length of a time such as
      // "2026-12-16 07:40:12 UTC"; "never" is padded to it. Widths are minimums, so a longer value
      // shifts its row, and snprintf cuts the line at 255 characters. The temporary strings behind
      // c_str() live until the call ends.
      std::snprintf(line, sizeof line, "%5d  %-23s  %-23s  %-10s  %8lld  %10s  %8zu", index,
                    TimeText(cycle->timeBegun.Raw()).c_str(), TimeText(cycle->TimeCompleted.Raw()).c_str(),
                    CycleStatusText(cycle->Status).c_str(), static_cast<long long>(figures.FilesBackedUp()),
                    BytesText(figures.BytesBackedUp()).c_str(), cycle->ReportedFailures.size());
      lines.push_back(line);
    }
  }
  if (context.json) {
    context.out << JsonArray(rows) << "\n";
    return 0;
  }
  char header[256];
  std::snprintf(header, sizeof header, "%5s  %-23s  %-23s  %-10s  %8s  %10s  %8s", "CYCLE", "BEGUN", "COMPLETED",
                "STATUS", "FILES", "BYTES", "FAILURES");
  context.out << header << "\n";
  for (const std::string& line : lines) context.out << line << "\n";
  return 0;
}

}  // namespace Keptoractl
