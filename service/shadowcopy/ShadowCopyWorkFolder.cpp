/*
 * Makes and removes the folder one copy is built in. The constructor creates it and composes the
 * work file's path, CreateFile opens a new file there, MoveTo renames that file away and notes
 * whether it went, and the destructor clears up what is left.
 */
#include "service/shadowcopy/ShadowCopyWorkFolder.h"

#include "service/shadowcopy/CopyFolder.h"
#include "service/shadowcopy/ShadowCopyErrors.h"

namespace KeptoraNative {

ShadowCopyWorkFolder::ShadowCopyWorkFolder(Platform::FileSystem& fileSystem, const std::string& parentFolder,
                                           const std::string& fileName)
    : fileSystem_(fileSystem) {
  const Platform::Status status = fileSystem_.CreateUniqueDirectory(parentFolder, kCopyWorkFolderPrefix, &folder_);
  if (!status.ok()) {
    // An object whose constructor throws is never destroyed, so no removal is tried for a folder
    // that was not made.
    throw CTarnCopyException(L"Unable to create the work folder: " + SystemErrorText(status));
  }
  file_ = folder_ + "/" + fileName;
}

ShadowCopyWorkFolder::~ShadowCopyWorkFolder() {
  // Whatever is at the work file's name goes, a link planted there too:
  // removing a name never follows it.
  if (!moved_) fileSystem_.Delete(file_);
  fileSystem_.RemoveDirectory(folder_);
}

std::unique_ptr<Platform::File> ShadowCopyWorkFolder::CreateFile(const std::wstring& sourcePath) {
  std::unique_ptr<Platform::File> file;
  const Platform::Status status = fileSystem_.CreateNew(file_, Platform::Access::Write, &file);
  if (!status.ok()) throw CopyFailure(status, sourcePath);
  return file;
}

Platform::Status ShadowCopyWorkFolder::MoveTo(const std::string& destination) {
  const Platform::Status status = fileSystem_.RenameOver(file_, destination);
  // The destructor goes by this: after a failed rename it stays false, and the work file is
  // deleted with the folder.
  moved_ = status.ok();
  return status;
}

}  // namespace KeptoraNative
