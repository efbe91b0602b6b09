#include "history/HistoryFile.h"

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "config/ArchiveSupport.h"
#include "config/SettingsFile.h"
#include "foundation/DurableReplace.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "history/BackupHistory.h"

namespace KeptoraNative::Model {

namespace {

using CycleList = std::vector<BackupCycle*>;

constexpr char kRootName[] = "BackupLogSerialize";

}  // namespace

std::wstring HistoryArchiveText(const std::vector<std::shared_ptr<BackupCycle>>& cycles) {
  CycleList list;
  for (const auto& cycle : cycles) list.push_back(cycle.get());
  CycleList* const root = &list;
  bool complete = false;
  std::wstring text = ToArchiveText(root, kRootName, &complete);
  if (!complete) throw OstrelException(L"the history cannot be turned into archive text");
  const std::wstring closing = L"</boost_serialization>\n";
  if (text.ends_with(closing)) text.erase(text.size() - closing.size());
  return text;
}

std::vector<std::shared_ptr<BackupCycle>> CyclesFromArchiveText(const std::wstring& text) {
  // Whatever the reader makes and does not hand over (on a failure part way
  // through, or a cycle the list names twice) is freed with this.
  CycleAllocations made;
  CycleList* root = nullptr;
  try {
    ParseArchiveText(text, kRootName, root);
  } catch (...) {
    delete root;
    throw;
  }
  std::unique_ptr<CycleList> list(root);
  if (!list) throw OstrelException(L"the history holds no list of cycles");
  std::vector<std::shared_ptr<BackupCycle>> cycles;
  for (BackupCycle* cycle : *list) {
    // Each entry must be a cycle of its own that this read made.
    if (cycle == nullptr || !made.Keep(cycle)) throw OstrelException(L"the history's list of cycles is damaged");
    cycles.emplace_back(cycle);
  }
  return cycles;
}

void SaveHistoryFile(BackupHistory& history, const std::wstring& path, Platform::FileSystem& fileSystem) {
  try {
    const std::string bytes = Ostrel::Text::WideToUtf16LE(HistoryArchiveText(history.Cycles()));
    const Platform::Status status =
        ReplaceFileDurably(fileSystem, Ostrel::Text::WideToUtf8(path), "dat", [&bytes](Platform::File& file) {
          size_t written = 0;
          Platform::Status wrote = file.Write(bytes.data(), bytes.size(), &written);
          if (wrote.ok() && written != bytes.size()) {
            wrote = Platform::Status(Platform::ErrorKind::IoError, 0, "a short write");
          }
          return wrote;
        });
    if (!status.ok()) throw OstrelException(path + L": " + Ostrel::Text::Utf8ToWide(status.message()));
  } catch (const OstrelException& e) {
    throw OstrelException(L"Error serializing backupLog\n" + e.Message());
  }
}

void LoadHistoryFile(BackupHistory& history, const std::wstring& path, Platform::FileSystem& fileSystem) {
  history.Adopt(CyclesFromArchiveText(ReadSettingsFile(path, fileSystem, kLargestHistoryFileBytes)));
}

}  // namespace KeptoraNative::Model
