#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// The folder a copy is made in: new, under a unique name beginning with
// "fld" in the given folder, and its owner's alone, so that nobody else
// can read the copy of somebody's file or plant anything in it. It holds one
// work file, named as the source. The folder and whatever is still in it go
// with the object, whichever way the copy ends.
class ShadowCopyWorkFolder {
 public:
  // Raises CTarnCopyException when the folder cannot be made.
  ShadowCopyWorkFolder(Platform::FileSystem& fileSystem, const std::string& parentFolder,
                       const std::string& fileName);
  ~ShadowCopyWorkFolder();
  ShadowCopyWorkFolder(const ShadowCopyWorkFolder&) = delete;
  ShadowCopyWorkFolder& operator=(const ShadowCopyWorkFolder&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& filePath() const { return file_; }

  // Creates the work file, owner-only and new: a link found at its name is
  // never followed. Raises CTarnCopyException, naming `sourcePath`.
  std::unique_ptr<Platform::File> CreateFile(const std::wstring& sourcePath);
  // Moves the work file onto `destination`, replacing what is there; a link
  // there is replaced, not followed.
  Platform::Status MoveTo(const std::string& destination);

 private:
  Platform::FileSystem& fileSystem_;
  std::string folder_;
  std::string file_;
  bool moved_ = false;
};

}  // namespace KeptoraNative
