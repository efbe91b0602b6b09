#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "app/ControllerParts.h"
#include "history/BackupHistory.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

// The history's file in the data folder, as the controller loads it at the
// first start and saves it at close.
class HistoryFileOnDisk final : public HistoryFilePart {
 public:
  HistoryFileOnDisk(Model::BackupHistory& history, Platform::FileSystem& fileSystem,
                    std::function<std::wstring()> dataFolder, std::ostream& out)
      : history_(history), fileSystem_(fileSystem), dataFolder_(std::move(dataFolder)), out_(out) {}

  // A file that is missing or cannot be read is reported on the output and
  // the history kept as it is.
  void Load() override;
  // Raises OstrelException when the file cannot be written.
  void Save() override;

 private:
  std::wstring Path() const;

  Model::BackupHistory& history_;
  Platform::FileSystem& fileSystem_;
  std::function<std::wstring()> dataFolder_;
  std::ostream& out_;
};

}  // namespace KeptoraNative
