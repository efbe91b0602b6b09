/*
 * Loads and saves the backup history as one file in the data folder, working out its path anew on
 * each call.
 */
#include "app/HistoryFileOnDisk.h"

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "history/HistoryFile.h"

namespace KeptoraNative {

std::wstring HistoryFileOnDisk::Path() const {
  return PathRules::Native().Join(dataFolder_(), Model::kHistoryFileName);
}

void HistoryFileOnDisk::Load() {
  try {
    // Only OstrelException is handled here; other exceptions reach the caller.
    Model::LoadHistoryFile(history_, Path(), fileSystem_);
  } catch (const OstrelException&) {
    out_ << "Error deserializing backupLog" << std::flush;
  }
}

void HistoryFileOnDisk::Save() { Model::SaveHistoryFile(history_, Path(), fileSystem_); }

}  // namespace KeptoraNative
