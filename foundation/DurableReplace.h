#pragma once

#include <functional>
#include <string>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// The prefix of the new files the data folder's saves write before their
// rename ("keptora-save-" and six letters or digits), and whether a name is
// one of them: a save the process did not live to finish leaves it, and
// only such a name is removed at the next start.
inline constexpr char kUnfinishedSavePrefix[] = "keptora-save-";
bool IsUnfinishedSaveName(const std::string& name);

// Whether `name` is `prefix` and the six letters or digits the platform's
// CreateUniqueFile and CreateUniqueDirectory add to it.
bool IsUniqueName(const std::string& name, const std::string& prefix);

// Replaces the file at `path` with what `write` puts into a new file: the
// new file is made in the same folder (a rename within one folder is atomic,
// one across file systems impossible) under `temporaryPrefix` and a unique
// part, flushed to the disk, renamed over `path`, and the folder is synced.
// A power failure at any moment leaves the old file or the new one, never
// a mix or nothing. On failure the old file is left as it was and the new
// one removed; the failure is returned.
Platform::Status ReplaceFileDurably(Platform::FileSystem& fileSystem, const std::string& path,
                                    const std::string& temporaryPrefix,
                                    const std::function<Platform::Status(Platform::File& file)>& write);

}  // namespace KeptoraNative
