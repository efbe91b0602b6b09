/*
 * Gathers small writes in memory and passes them to CFile::Write when the next piece does not fit,
 * on Flush and on Close. Buffered bytes go out before a piece too large to buffer, so the file
 * keeps the order of the calls.
 */
#include "foundation/CFileBuffered.h"

#include <cstring>

#include "foundation/Exceptions.h"

namespace PloverFiles {

CFileBuffered::CFileBuffered(Platform::FileSystem& fileSystem)
    : CFile(fileSystem), buffer_(kBufferSize, 0) {}

CFileBuffered::~CFileBuffered() { Close(); }

int64_t CFileBuffered::Write(const void* buffer, int64_t length) {
  if (length < 0) return CFile::Write(buffer, length);  // refused there
  // With 1,048,000 bytes buffered, 576 more still fit, while 577 empty the buffer first.
  if (bufferedCount_ > 0 && length > kBufferSize - bufferedCount_) {
    if (CFile::Write(buffer_.data(), bufferedCount_) < bufferedCount_) return 0;
    bufferedCount_ = 0;
  }
  if (length > kBufferSize) return CFile::Write(buffer, length);
  std::memcpy(buffer_.data() + bufferedCount_, buffer, static_cast<size_t>(length));
  bufferedCount_ += static_cast<int32_t>(length);
  return length;
}

bool CFileBuffered::Flush() {
  if (bufferedCount_ <= 0) return true;
  try {
    if (CFile::Write(buffer_.data(), bufferedCount_) != bufferedCount_) return false;
  } catch (const OstrelException&) {
    return false;
  }
  bufferedCount_ = 0;
  return true;
}

bool CFileBuffered::Close() {
  // Flush comes first because it needs the file still open.
  bool flushed = Flush();
  bool closed = CFile::Close();
  return flushed && closed;
}

}  // namespace PloverFiles
