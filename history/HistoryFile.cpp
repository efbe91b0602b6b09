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
constexpr char kCycleRootName[] = "ABackupCycle";

// The archive reader trusts the class and object ids of pointers: an item
// naming a class that was read as a plain object, or an object read
// before, ends the process. So the ids must be as this engine writes them:
// the root as class 0 and object 0, every new class id the next one, only
// `classReference` referred back to (none when empty), and no object
// referred back to. "" when they are; else why not.
std::wstring ArchiveIdProblem(const std::wstring& text, const char* rootName, std::wstring_view classReference) {
  const std::wstring root = L"<" + Ostrel::Text::Utf8ToWide(rootName) +
                            L" class_id=\"0\" tracking_level=\"1\" version=\"0\" object_id=\"_0\">";
  // The reader takes the first element after the archive's own, whatever
  // its name: that one must be the root.
  const size_t archive = text.find(L"<boost_serialization");
  const size_t archiveEnd = archive == std::wstring::npos ? archive : text.find(L'>', archive);
  const size_t rootAt = archiveEnd == std::wstring::npos ? archiveEnd : text.find_first_not_of(L" \t\r\n", archiveEnd + 1);
  if (rootAt == std::wstring::npos || text.compare(rootAt, root.size(), root) != 0) {
    return L"the history's list is not where the engine writes it";
  }
  long nextClass = 1;
  long nextObject = 1;
  for (size_t tag = text.find(L'<', rootAt + 1); tag != std::wstring::npos; tag = text.find(L'<', tag + 1)) {
    const size_t end = text.find(L'>', tag);
    if (end == std::wstring::npos) break;
    const std::wstring_view inside(text.data() + tag, end - tag);
    auto attribute = [&inside](std::wstring_view name, std::wstring* value) {
      const size_t at = inside.find(name);
      if (at == std::wstring_view::npos) return false;
      const size_t open = at + name.size();
      const size_t close = inside.find(L'"', open);
      if (close == std::wstring_view::npos) return false;
      value->assign(inside.substr(open, close - open));
      return true;
    };
    std::wstring value;
    if (attribute(L"object_id_reference=\"", &value)) return L"the history refers to an object twice";
    if (attribute(L"class_id_reference=\"", &value) && (classReference.empty() || value != classReference)) {
      return L"the history refers to a class it may not";
    }
    if (attribute(L" class_id=\"", &value)) {
      if (value != std::to_wstring(nextClass)) return L"the history's class ids are out of order";
      ++nextClass;
    }
    if (attribute(L" object_id=\"", &value)) {
      if (value != L"_" + std::to_wstring(nextObject)) return L"the history's object ids are out of order";
      ++nextObject;
    }
    tag = end;
  }
  return std::wstring();
}

// The archive writer closes the archive; the engine's own form ends with
// the root's closing tag and a line break.
std::wstring WithoutClosingLine(std::wstring text) {
  const std::wstring closing = L"</boost_serialization>\n";
  if (text.ends_with(closing)) text.erase(text.size() - closing.size());
  return text;
}

}  // namespace

std::wstring HistoryArchiveText(const std::vector<std::shared_ptr<BackupCycle>>& cycles) {
  CycleList list;
  for (const auto& cycle : cycles) list.push_back(cycle.get());
  CycleList* const root = &list;
  bool complete = false;
  std::wstring text = ToArchiveText(root, kRootName, &complete);
  if (!complete) throw OstrelException(L"the history cannot be turned into archive text");
  return WithoutClosingLine(std::move(text));
}

std::wstring CycleArchiveText(const BackupCycle& cycle) {
  bool complete = false;
  std::wstring text = ToArchiveText(cycle, kCycleRootName, &complete);
  if (!complete) throw OstrelException(L"the backup cycle cannot be turned into archive text");
  return WithoutClosingLine(std::move(text));
}

BackupCycleRecord CycleFromArchiveText(const std::wstring& text) {
  const std::wstring problem = ArchiveIdProblem(text, kCycleRootName, L"");
  if (!problem.empty()) throw OstrelException(problem);
  BackupCycle cycle;
  ParseArchiveText(text, kCycleRootName, cycle);
  return cycle.Record();
}

std::vector<std::shared_ptr<BackupCycle>> CyclesFromArchiveText(const std::wstring& text) {
  // Whatever the reader makes and does not hand over (on a failure part way
  // through, or a cycle the list names twice) is freed with this.
  const std::wstring problem = ArchiveIdProblem(text, kRootName, L"1");
  if (!problem.empty()) throw OstrelException(problem);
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
    auto write = [&bytes](Platform::File& file) {
      size_t written = 0;
      Platform::Status wrote = file.Write(bytes.data(), bytes.size(), &written);
      if (wrote.ok() && written != bytes.size()) {
        wrote = Platform::Status(Platform::ErrorKind::IoError, 0, "a short write");
      }
      return wrote;
    };
    const Platform::Status status =
        ReplaceFileDurably(fileSystem, Ostrel::Text::WideToUtf8(path), kUnfinishedSavePrefix, write);
    if (!status.ok()) throw OstrelException(path + L": " + Ostrel::Text::Utf8ToWide(status.message()));
  } catch (const OstrelException& e) {
    throw OstrelException(L"Error serializing backupLog\n" + e.Message());
  }
}

void LoadHistoryFile(BackupHistory& history, const std::wstring& path, Platform::FileSystem& fileSystem) {
  history.Adopt(CyclesFromArchiveText(ReadSettingsFile(path, fileSystem, kLargestHistoryFileBytes)));
}

}  // namespace KeptoraNative::Model
