#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/EngineTrouble.h"
#include "ipc/PipeMessageCodec.h"

namespace KeptoraNative::Ipc {

// The engine's trouble as the status reply carries it.
TroubleRecord TroubleRecordOf(const EngineTrouble::Snapshot& trouble);

// The trouble for a person, one line per kind, each led by its label
// ("Server:", "Account:", "Unreadable:", "Saving:") and padded like the
// status's other lines; none when all is well. `timeText` shows a time
// given in ticks.
std::vector<std::wstring> TroubleLines(const TroubleRecord& trouble,
                                       const std::function<std::wstring(int64_t)>& timeText);

}  // namespace KeptoraNative::Ipc
