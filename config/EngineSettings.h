#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// The engine's own settings, for what only this engine has and the shared
// settings file has no place for: "engine.conf" in the data folder, lines
// of "Key = value", "#" starting a comment. A key left out keeps its
// default.
//
// keptoractl changes them by writing a new "engine.conf" beside the new
// settings file it has the engine apply; the engine takes it from there and
// keeps it in its data folder.
struct EngineSettings {
  static constexpr char kFileName[] = "engine.conf";
  static constexpr char kUploadWorkersKey[] = "UploadWorkers";
  // Anything bigger is no file of ours.
  static constexpr int64_t kLargestFileBytes = 64 * 1024;

  // Upload workers side by side (1 to kMostUploadWorkers); none: one, the
  // dispatcher and its prefetcher alone.
  std::optional<int32_t> uploadWorkers;

  int32_t UploadWorkers() const { return uploadWorkers.value_or(1); }

  // The file's text, and the settings of a text. Parse raises
  // OstrelException naming the line at fault: an unknown key, a value out of
  // range or a line that is no "Key = value".
  std::string Text() const;
  static EngineSettings Parse(const std::string& text);

  // The settings in the file at `path`; none when there is no such file.
  // Raises OstrelException (with the path) when it cannot be read, is too
  // big or does not parse.
  static std::optional<EngineSettings> Load(const std::string& path, Platform::FileSystem& files);

  // Replaces the file at `path` durably, owner-only. Raises OstrelException
  // (with the path) on failure; the old file is then left as it was.
  void Save(const std::string& path, Platform::FileSystem& files) const;

  bool operator==(const EngineSettings&) const = default;
};

// The process's engine settings as the engine uses them now.
EngineSettings& GetEngineSettings();

}  // namespace KeptoraNative
