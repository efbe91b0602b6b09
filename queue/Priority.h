#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "foundation/DateTime.h"
#include "foundation/PathRules.h"

namespace KeptoraNative::Model {

// What a file's upload priority is computed from.
struct PriorityInputs {
  std::wstring_view path;
  Utility::DateTime lastWriteTime;
  Utility::DateTime lastBackupTime;
  int successStreak = 0;  // the result streak when the last result succeeded, else 0
  Utility::DateTime cycleBegun;  // start of the current backup cycle
  int64_t size = 0;
};

// Larger is sooner. Files not "hot" (backed up more than 20 times in a row
// within the current cycle) score above 1000; recent changes, documents,
// small files and files outside temporary folders come first; each
// lowering of an extension costs 10%.
float ComputePriority(const PriorityInputs& inputs, const std::map<std::wstring, int32_t>& extensionsLowered,
                      Utility::DateTime now, const PathRules& rules = PathRules::Native());

}  // namespace KeptoraNative::Model
