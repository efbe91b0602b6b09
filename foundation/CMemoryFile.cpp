/*
 * Keeps a file's content in one heap block or in bytes supplied by the caller, and moves a
 * position over it. Loading by name opens a CFile and hands it to LoadFromFile, which replaces the
 * current block only after a complete read. Seek accepts positions outside the content; Read and
 * Write judge the position when they use it.
 */
#include "foundation/CMemoryFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/CFile.h"
#include "foundation/Exceptions.h"

namespace PloverFiles {

namespace {

void LoadNamedFile(CMemoryFile& target, const std::wstring& name, Platform::FileSystem& fileSystem) {
  CFile file(fileSystem);
  file.Open(name, GenericRead, FileShareRead);
  target.LoadFromFile(file);
  file.Close();
}

}  // namespace

CMemoryFile::CMemoryFile() = default;

CMemoryFile::CMemoryFile(void* data, int64_t size) : data_(static_cast<uint8_t*>(data)), wrapped_(true) {
  if (size == kUnknownSize) {
    size_ = 0;
    unbounded_ = true;
  } else {
    size_ = size;
    unbounded_ = false;
  }
}

CMemoryFile::CMemoryFile(const std::wstring& name, Platform::FileSystem& fileSystem) {
  LoadNamedFile(*this, name, fileSystem);
}

CMemoryFile::~CMemoryFile() {
  // Only CMemoryFileAutoClose sets the flag, and its constructors wrap no caller's bytes, so free
  // gets a heap block or null.
  if (freesData_) ReleaseData();
}

void CMemoryFile::ReleaseData() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

int64_t CMemoryFile::Write(const void* buffer, int64_t length) {
  if (length == 0) return 0;
  // Writing anywhere but within or at the end of the bytes would run past
  // the block; growing wrapped bytes would reallocate memory we do not own.
  if (wrapped_ || length < 0 || position_ < 0 || position_ > size_) throw OstrelException(L"Error writing to file");
  int64_t newSize = size_ + length;
  // A null data_ makes realloc allocate a first block. On failure the old block stays valid, so
  // data_ is not overwritten until the result is checked.
  void* grown = std::realloc(data_, static_cast<size_t>(newSize));
  if (grown == nullptr) throw OstrelException(L"Error writing to file");
  data_ = static_cast<uint8_t*>(grown);
  size_ = newSize;
  // The bytes are ours now, so their length is known.
  unbounded_ = false;
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(length));
  position_ += length;
  return length;
}

int64_t CMemoryFile::Read(void* buffer, int64_t length) {
  if (data_ == nullptr || position_ < 0) return 0;
  // With size 10 and position 8, a request for 5 bytes is cut to 2. A position past the end makes
  // the length negative, and the next test returns 0.
  if (!unbounded_) length = std::min(length, size_ - position_);
  if (length <= 0) return 0;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(length));
  position_ += length;
  return length;
}

int64_t CMemoryFile::Seek(int64_t distance, uint32_t origin) {
  switch (origin) {
    case SeekBegin:
      position_ = distance;
      break;
    case SeekCurrent:
      position_ += distance;
      break;
    case SeekEnd:
      if (!unbounded_) position_ = size_ + distance;
      break;
    default:
      break;
  }
  return position_;
}

std::unique_ptr<CFileBase> CMemoryFile::Clone() { throw OstrelException(L"Not implemented"); }

void CMemoryFile::LoadFromFile(CFileBase& source) {
  const std::wstring kError = L"Error loading file into memory file";
  int64_t start = source.Seek(0, SeekCurrent);
  // GetRemainingLength puts the position back, so the read below begins at `start`.
  int64_t length = source.GetRemainingLength();
  if (length <= 0) throw OstrelException(kError);
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
  if (block == nullptr) throw OstrelException(kError);
  int64_t read = source.Read(block, length);
  source.Seek(start, SeekBegin);
  // A short read (the file shrank, or an I/O error) would leave the tail of
  // the block undefined; nothing partial is handed out.
  if (read != length) {
    std::free(block);
    throw OstrelException(kError);
  }
  // The old block is released only now, so a load that fails leaves the previous contents in
  // place.
  if (freesData_) ReleaseData();
  data_ = block;
  wrapped_ = false;
  size_ = length;
  position_ = 0;
  unbounded_ = false;
}

CMemoryFileAutoClose::CMemoryFileAutoClose() { freesData_ = true; }

CMemoryFileAutoClose::CMemoryFileAutoClose(const std::wstring& name, Platform::FileSystem& fileSystem) {
  // Set before loading: if the load raises, the base destructor still runs and frees any block
  // already taken over.
  freesData_ = true;
  LoadNamedFile(*this, name, fileSystem);
}

}  // namespace PloverFiles
