/*
 * Probes readability by really opening the file, so the information describes the very file that
 * was opened.
 */
#include "platform/FileSystem.h"

namespace Platform {

Status FileSystem::ProbeReadableFile(const std::string& path, FileInfo* info) {
  std::unique_ptr<File> file;
  Status status = OpenExisting(path, Access::Read, &file);
  if (!status.ok()) return status;
  status = file->GetInfo(info);
  file->Close();
  return status;
}

}  // namespace Platform
