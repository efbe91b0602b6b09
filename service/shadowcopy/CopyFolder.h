#pragma once

#include <string>

#include "foundation/DiagnosticLog.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

// The prefixes of what point-in-time copies leave in the engine's folder
// for copies: the destination file a sender makes and the work folder the
// copy is taken in, each followed by six letters or digits.
inline constexpr char kCopyFilePrefix[] = "tmp";
inline constexpr char kCopyWorkFolderPrefix[] = "fld";

// Makes the folder for copies (owner-only) when it is missing, and removes
// what copies of an earlier run left in it: copy files and work folders with
// what is in them, by those names only, never following a link. Every
// removal that fails is logged. Call before any copy is taken.
void PrepareCopyFolder(Platform::FileSystem& fileSystem, const std::string& folder, DiagnosticLog& log);

}  // namespace KeptoraNative
