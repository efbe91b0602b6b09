/*
 * Saves the pending and done queues to two files and loads them back at start. A save streams the
 * tree through a StateWriter into a new file that replaces the old one; a load reads the whole
 * file into memory and parses it with a StateReader. Failures are logged and returned as false,
 * and LoadState turns a failed load into OnStateMissing. The data folder is asked for again on
 * each use, so it may change between calls.
 */
#include "queue/QueueStateFiles.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "foundation/DurableReplace.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"
#include "queue/BackupQueueManager.h"

namespace KeptoraNative::Model {

namespace {

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

}  // namespace

std::wstring QueueStateFiles::PathOf(const std::wstring& name) const {
  return PathRules::Native().Join(dataFolder_(), name);
}

bool QueueStateFiles::SaveQueue(NativeBackupQueueContainerTree& tree, const std::wstring& baseName,
                                std::wstring* failure) {
  const std::string target = WideToUtf8(PathOf(baseName + L".2.dat"));
  // Exceptions raised while the tree is written become a status here, so the replace step learns
  // that the new file is incomplete.
  auto write = [&](Platform::File& file) {
    try {
      StateWriter writer([&](const char* bytes, size_t length) {
        size_t written = 0;
        const Platform::Status wrote = file.Write(bytes, length, &written);
        // A short write counts as a failure even when the status is ok.
        if (!wrote.ok() || written != length) throw Ostrel::IOException(Utf8ToWide(wrote.message()));
      });
      tree.SaveTo(writer);
    } catch (const OstrelException& e) {
      return Platform::Status(Platform::ErrorKind::IoError, 0, WideToUtf8(e.Message()));
    }
    return Platform::Status::Ok();
  };
  const Platform::Status status = ReplaceFileDurably(fileSystem_, target, kUnfinishedSavePrefix, write);
  // The old file stays as it was.
  if (status.ok()) return true;
  *failure = Utf8ToWide(status.message());
  log_.Write(L"Error writing data\n" + *failure);
  return false;
}

bool QueueStateFiles::LoadQueue(NativeBackupQueueContainerTree& tree, const std::wstring& path, bool* found) {
  *found = false;
  std::unique_ptr<Platform::File> file;
  // Whatever the reason the file cannot be opened, the caller sees it as not there, and nothing is
  // logged.
  if (!fileSystem_.OpenExisting(WideToUtf8(path), Platform::Access::Read, &file).ok()) return false;
  *found = true;
  try {
    Platform::FileInfo info;
    if (!file->GetInfo(&info).ok() || info.size < 0) throw Ostrel::IOException(L"Error loading file into memory file");
    std::string bytes(static_cast<size_t>(info.size), '\0');
    size_t read = 0;
    if (!file->Read(bytes.data(), bytes.size(), &read).ok() || read != bytes.size()) {
      throw Ostrel::IOException(L"Error loading file into memory file");
    }
    // The reader is a view of `bytes` and copies nothing, so the buffer must outlive it.
    StateReader reader(bytes);
    tree.LoadFrom(reader);
    return true;
  } catch (const OstrelException& e) {
    // Without a desktop the error goes to the log; the queues are rebuilt
    // by crawling.
    log_.Write(L"Error\n" + e.Message() + L"\n" + path);
    return false;
  }
}

bool QueueStateFiles::SaveState(BackupQueueManager& manager, std::wstring* failure) {
  bool saved = true;
  // SaveQueue stands left of `&&` so that the done queue is still saved after the pending one
  // failed. When both fail, `failure` holds the done queue's reason.
  if (BackupQueueSignalled* pending = manager.pending()) saved = SaveQueue(pending->tree, kPendingName, failure) && saved;
  if (BackupQueue* done = manager.done()) saved = SaveQueue(done->tree, kDoneName, failure) && saved;
  return saved;
}

void QueueStateFiles::RemoveUnfinishedSaves() {
  const std::string folder = WideToUtf8(dataFolder_());
  std::vector<Platform::DirEntry> entries;
  // Cleaning up is optional: a folder that cannot be listed does not stop the load.
  if (!fileSystem_.ListDirectory(folder, &entries).ok()) return;
  for (const Platform::DirEntry& entry : entries) {
    // Only the names the saves give their new files: anything else in the
    // folder is left alone.
    if (entry.kind == Platform::EntryKind::Regular && IsUnfinishedSaveName(entry.name)) {
      fileSystem_.Delete(folder + "/" + entry.name);
    }
  }
}

// Needs both queues to exist, as their trees are used without a null check, unlike in SaveState.
void QueueStateFiles::LoadState(BackupQueueManager& manager) {
  RemoveUnfinishedSaves();
  bool succeeded = true;
  int found = 0;
  // The search ends at the first file that opens, even if its content then fails to load: a
  // damaged ".2.dat" is not followed by a try at ".dat".
  for (const wchar_t* suffix : {L".2.dat", L".dat"}) {
    bool exists = false;
    const bool loaded = LoadQueue(manager.pending()->tree, PathOf(std::wstring(kPendingName) + suffix), &exists);
    if (!exists) continue;
    ++found;
    succeeded = succeeded && loaded;
    break;  // the first that opens is the one
  }
  // Every done file there is, the newer first: what is loaded stays, so
  // the newer file's entries win.
  for (const wchar_t* suffix : {L".2.dat", L".dat"}) {
    bool exists = false;
    const bool loaded = LoadQueue(manager.done()->tree, PathOf(std::wstring(kDoneName) + suffix), &exists);
    if (!exists) continue;
    ++found;
    succeeded = succeeded && loaded;
  }
  // One file that opened but did not load is enough to report the state missing, even when the
  // others loaded.
  if (!succeeded || found < 2) manager.OnStateMissing();
}

}  // namespace KeptoraNative::Model
