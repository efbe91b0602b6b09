#pragma once

#include <vector>

#include "foundation/CFile.h"

namespace PloverFiles {

// A disk file with a 1 MiB write buffer, for writing a file from start to
// end in many small pieces. Reads and seeks go to the file directly and do
// not flush, and a clone is a plain CFile that does not see buffered bytes.
class CFileBuffered : public CFile {
 public:
  static constexpr int32_t kBufferSize = 1'048'576;

  explicit CFileBuffered(Platform::FileSystem& fileSystem = Platform::FileSystem::Default());
  // Flushes and closes; a failure here is lost, so callers that care call
  // Close() and check it.
  ~CFileBuffered() override;

  int64_t Write(const void* buffer, int64_t length) override;
  // Writes the buffered bytes; false when they could not all be written
  // (they stay buffered).
  bool Flush();
  // Flushes, then closes. False when either failed.
  bool Close() override;

  int32_t BufferedCount() const { return bufferedCount_; }

 private:
  std::vector<char> buffer_;
  int32_t bufferedCount_ = 0;
};

}  // namespace PloverFiles
