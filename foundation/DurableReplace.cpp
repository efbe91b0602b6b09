/*
 * Carries one status through create, open, write, sync, close and rename, so the first failure
 * skips the steps that depend on it. Failures after creation and before the folder sync share one
 * exit that deletes the temporary file. The name tests recognise files of this naming scheme by
 * prefix and length.
 */
#include "foundation/DurableReplace.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace KeptoraNative {

bool IsUnfinishedSaveName(const std::string& name) { return IsUniqueName(name, kUnfinishedSavePrefix); }

bool IsUniqueName(const std::string& name, const std::string& prefix) {
  // The length test comes first, so the iterator offset below stays within the name: with the
  // 13-character prefix "keptora-save-" only names of 19 characters get further.
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

Platform::Status ReplaceFileDurably(Platform::FileSystem& fileSystem, const std::string& path,
                                    const std::string& temporaryPrefix,
                                    const std::function<Platform::Status(Platform::File& file)>& write) {
  const size_t slash = path.rfind('/');
  // "f" gives ".", "/f" gives "/" and "/a/f" gives "/a"; without the middle case a file in the
  // root would get an empty folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string temporary;
  Platform::Status status = fileSystem.CreateUniqueFile(folder, temporaryPrefix, &temporary);
  if (!status.ok()) return status;
  std::unique_ptr<Platform::File> file;
  status = fileSystem.OpenExisting(temporary, Platform::Access::ReadWrite, &file);
  if (status.ok()) status = write(*file);
  if (status.ok()) status = file->Sync();
  // An opened file is closed even when the write or sync failed, but a close error counts only if
  // nothing failed earlier.
  if (file) {
    const Platform::Status closed = file->Close();
    if (status.ok()) status = closed;
    file.reset();
  }
  if (status.ok()) status = fileSystem.RenameOver(temporary, path);
  if (!status.ok()) {
    // The result of the deletion is dropped, so the caller gets the failure that led here.
    fileSystem.Delete(temporary);
    return status;
  }
  // The new file is in place; only its surviving a power loss is in doubt.
  status = fileSystem.SyncDirectory(folder);
  if (!status.ok()) {
    return Platform::Status(status.kind(), status.osError(),
                            "the new file is in place, but its folder could not be synced: " + status.message());
  }
  return status;
}

}  // namespace KeptoraNative
