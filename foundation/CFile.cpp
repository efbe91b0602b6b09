/*
 * Puts a platform file behind the CFileBase interface, holding it by a shared pointer so that
 * clones work on the same open file. The owner_ flag settles which object closes that file on
 * destruction: the one that opened it, not its clones. Failures to open or write are thrown, while
 * reading, seeking and the remaining calls report theirs through the return value.
 */
#include "foundation/CFile.h"

#include <limits>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace PloverFiles {

namespace {

Platform::Access ToAccess(uint32_t desiredAccess) {
  bool read = (desiredAccess & GenericRead) != 0;
  bool write = (desiredAccess & GenericWrite) != 0;
  if (read && write) return Platform::Access::ReadWrite;
  if (write) return Platform::Access::Write;
  // With neither flag set the file is opened for reading.
  return Platform::Access::Read;
}

}  // namespace

CFile::CFile(Platform::FileSystem& fileSystem) : fileSystem_(fileSystem) {}

CFile::CFile(Platform::FileSystem& fileSystem, std::shared_ptr<Platform::File> shared)
    : fileSystem_(fileSystem), handle_(std::move(shared)), owner_(false) {}

CFile::~CFile() {
  // A clone just drops its reference and leaves the file open for the others.
  if (owner_ && handle_) handle_->Close();
}

void CFile::Open(const std::wstring& name, uint32_t desiredAccess, uint32_t /*shareMode*/) {
  OpenWith(name, desiredAccess, false);
}

void CFile::Create(const std::wstring& name, uint32_t desiredAccess, uint32_t /*shareMode*/) {
  OpenWith(name, desiredAccess, true);
}

void CFile::OpenWith(const std::wstring& name, uint32_t desiredAccess, bool create) {
  std::string path = Ostrel::Text::WideToUtf8(name);
  std::unique_ptr<Platform::File> file;
  Platform::Status status = create ? fileSystem_.CreateTruncate(path, ToAccess(desiredAccess), &file)
                                   : fileSystem_.OpenExisting(path, ToAccess(desiredAccess), &file);
  // Thrown before the members change, so after a failed open the previous file is still in use.
  if (!status.ok()) throw OstrelException(L"Error opening file: " + name);
  if (owner_ && handle_) handle_->Close();
  handle_ = std::move(file);
  // A clone that opens a file of its own becomes that file's owner; the shared one it held before
  // was not closed above.
  owner_ = true;
}

int64_t CFile::Write(const void* buffer, int64_t length) {
  // A length of 0 is allowed; 4294967295 is the largest accepted, and one more throws.
  if (handle_ == nullptr || length < 0 || length > std::numeric_limits<uint32_t>::max()) {
    throw OstrelException(L"Error writing to file");
  }
  size_t written = 0;
  Platform::Status status = handle_->Write(buffer, static_cast<size_t>(length), &written);
  // A short write counts as a failure, so a normal return means every byte was taken. When this
  // throws, part of the data may already be written.
  if (!status.ok() || written != static_cast<size_t>(length)) throw OstrelException(L"Error writing to file");
  return length;
}

int64_t CFile::Read(void* buffer, int64_t length) {
  if (handle_ == nullptr || length <= 0) return 0;
  size_t wanted = static_cast<uint32_t>(length);
  size_t read = 0;
  // An error gives 0, the same as the end of the file.
  if (!handle_->Read(buffer, wanted, &read).ok()) return 0;
  return static_cast<int64_t>(read);
}

int64_t CFile::Seek(int64_t distance, uint32_t origin) {
  // Checked before the cast, so no value above SeekEnd becomes a SeekOrigin.
  if (handle_ == nullptr || origin > SeekEnd) return -1;
  int64_t position = 0;
  if (!handle_->Seek(distance, static_cast<Platform::SeekOrigin>(origin), &position).ok()) return -1;
  return position;
}

std::unique_ptr<CFileBase> CFile::Clone() {
  // The file is closed when its owner is destroyed, even if clones still hold the handle, so the
  // owner has to outlive their use of it.
  return std::unique_ptr<CFileBase>(new CFile(fileSystem_, handle_));
}

bool CFile::Close() {
  // Having nothing open counts as success, so closing twice is harmless.
  if (handle_ == nullptr) return true;
  bool closed = handle_->Close().ok();
  // Dropped even when closing failed, so the destructor does not try again.
  handle_.reset();
  return closed;
}

bool CFile::Sync() { return handle_ != nullptr && handle_->Sync().ok(); }

bool CFile::RestrictToOwner() { return handle_ != nullptr && handle_->RestrictToOwner().ok(); }

}  // namespace PloverFiles
