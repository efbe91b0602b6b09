#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crawler/SelectionRules.h"
#include "history/BackupCycle.h"
#include "ipc/PipeMessageCodec.h"
#include "tools/keptoractl/EngineSession.h"

namespace Keptoractl {

// The engine's answers, each one request and its reply.
KeptoraNative::Ipc::StatusRecord AskStatus(EngineSession& session);
KeptoraNative::Ipc::EngineDetails AskDetails(EngineSession& session);
// True while the backup is active.
bool AskActive(EngineSession& session);
KeptoraNative::Ipc::FileInfo AskFileInfo(EngineSession& session, const std::wstring& path);
// The selection rule that keeps `path` out of the backup, if one does.
KeptoraNative::SelectionRule AskSelection(EngineSession& session, const std::wstring& path);
// The cycle at `index` (0: the current one), or nothing outside the history.
std::optional<KeptoraNative::Model::BackupCycleRecord> AskCycle(EngineSession& session, int32_t index);

KeptoraNative::Ipc::TroubleRecord AskTrouble(EngineSession& session);

// The upload rate worth showing (bytes per second), or none while nothing
// moves: the engine's rule, from the current cycle's figures.
std::optional<int64_t> ShownRate(const std::optional<KeptoraNative::Model::BackupCycleRecord>& cycle, bool active,
                                 const KeptoraNative::Ipc::TroubleRecord& trouble);
// "12.5 Kb/s", or "-" for none.
std::string RateText(const std::optional<int64_t>& rate);
// The trouble as the status shows it, a line each.
std::vector<std::string> TroubleTexts(const KeptoraNative::Ipc::TroubleRecord& trouble);

// The user-interface name of a cycle status and of a result code.
std::string CycleStatusText(KeptoraNative::Model::CycleStatus status);
std::string ResultText(int32_t code, int32_t level = 0);

}  // namespace Keptoractl
