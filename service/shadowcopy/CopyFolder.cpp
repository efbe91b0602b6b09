/*
 * Makes the folder for copies and clears it of leftovers recognised by their names. A failed
 * removal is logged and the sweep goes on, so one stuck entry does not keep the rest. Work folders
 * are emptied before they are removed, one level deep.
 */
#include "service/shadowcopy/CopyFolder.h"

#include <vector>

#include "foundation/DurableReplace.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

using Ostrel::Text::Utf8ToWide;

void Remove(Platform::FileSystem& fileSystem, const std::string& path, DiagnosticLog& log) {
  const Platform::Status status = fileSystem.Delete(path);
  if (!status.ok()) log.Write(L"Cannot remove a copy left from an earlier run: " + Utf8ToWide(status.message()));
}

}  // namespace

void PrepareCopyFolder(Platform::FileSystem& fileSystem, const std::string& folder, DiagnosticLog& log) {
  const Platform::Status made = fileSystem.CreateDirectory(folder);
  // A folder that is already there is the normal case after the first run; other errors end the
  // preparation, as there is nothing to sweep.
  if (!made.ok() && made.kind() != Platform::ErrorKind::AlreadyExists) {
    log.Write(L"Cannot make the folder for copies of busy files: " + Utf8ToWide(made.message()));
    return;
  }
  std::vector<Platform::DirEntry> entries;
  if (!fileSystem.ListDirectory(folder, &entries).ok()) return;
  for (const Platform::DirEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    // The kinds are the entries' own: a link is removed as a link.
    if (entry.kind != Platform::EntryKind::Directory) {
      // The work folder prefix is tested here too, so a link or file bearing such a name is
      // deleted itself and not entered.
      if (IsUniqueName(entry.name, kCopyFilePrefix) || IsUniqueName(entry.name, kCopyWorkFolderPrefix)) {
        Remove(fileSystem, path, log);
      }
      continue;
    }
    if (!IsUniqueName(entry.name, kCopyWorkFolderPrefix)) continue;
    // A work folder holds the one file being copied.
    std::vector<Platform::DirEntry> inside;
    if (fileSystem.ListDirectory(path, &inside).ok()) {
      for (const Platform::DirEntry& file : inside) {
        // Folders inside a work folder are neither entered nor removed.
        if (file.kind != Platform::EntryKind::Directory) Remove(fileSystem, path + "/" + file.name, log);
      }
    }
    const Platform::Status removed = fileSystem.RemoveDirectory(path);
    if (!removed.ok()) {
      log.Write(L"Cannot remove a copy left from an earlier run: " + Utf8ToWide(removed.message()));
    }
  }
}

}  // namespace KeptoraNative
