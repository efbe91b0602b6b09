#pragma once

#include <optional>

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

// The user-interface name of a cycle status and of a result code.
std::string CycleStatusText(KeptoraNative::Model::CycleStatus status);
std::string ResultText(int32_t code, int32_t level = 0);

}  // namespace Keptoractl
