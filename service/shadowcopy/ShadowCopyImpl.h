#pragma once

#include <memory>
#include <string>

#include "foundation/DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"
#include "platform/SystemServices.h"
#include "service/shadowcopy/PointInTimeCopy.h"

namespace KeptoraNative {

// Answers of the copy procedure.
enum ShadowCopyResult : int {
  ShadowCopySucceeded = 0,
  // The point-in-time copy could not be taken, or the final move failed.
  ShadowCopySnapshotOrMoveFailed = 1,
  ShadowCopyFailed = 2,
};

// Copies of single files as they were at one moment, for uploading files
// that other programs are writing. The copy is made in an owner-only work
// folder beside the destination file the caller made (in the caller's
// folder for copies) and moved onto it; the steps are reported to the system log and the diagnostic
// log. One copy at a time: callers hold the process's ShadowCopyFlag around
// each call.
class ShadowCopyImpl {
 public:
  ShadowCopyImpl(Platform::FileSystem& fileSystem, Platform::SystemServices& services,
                 const Platform::SystemEnvironment& environment, DiagnosticLog& log,
                 PointInTimeCopyPolicy policy = {});
  ShadowCopyImpl(const ShadowCopyImpl&) = delete;
  ShadowCopyImpl& operator=(const ShadowCopyImpl&) = delete;

  // The process's instance, on the default file system, system services and
  // environment and the process's diagnostic log. Never destroyed.
  static ShadowCopyImpl& Instance();

  // Replaces `destinationPath` with a copy of `sourcePath`, between the
  // system-log entries "Starting shadow copy of: " + source and "Shadow copy
  // over"; true when the copy procedure answered 0.
  bool ShadowCopyFile(const std::wstring& sourcePath, const std::wstring& destinationPath);

  // The copy procedure: a ShadowCopyResult. The destination is replaced
  // only on success; the work folder is gone afterwards in every case.
  int CopyProcedure(const std::wstring& sourcePath, const std::wstring& destinationPath);

 private:
  void WriteEvent(bool error, const std::wstring& text);
  std::wstring SourceFolder(const std::wstring& sourcePath) const;
  // The absolute folder of `path`, without a separator at the end.
  std::wstring FolderOf(const std::wstring& path) const;
  std::unique_ptr<Platform::File> OpenSource(const std::wstring& sourcePath);

  Platform::FileSystem& fileSystem_;
  Platform::SystemServices& services_;
  const Platform::SystemEnvironment& environment_;
  DiagnosticLog& log_;
  PointInTimeCopyPolicy policy_;
};

// ShadowCopyImpl::Instance().ShadowCopyFile(...).
bool ShadowCopyFile(const std::wstring& sourcePath, const std::wstring& destinationPath);

}  // namespace KeptoraNative
