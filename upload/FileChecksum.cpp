#include "upload/FileChecksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Model {

namespace {

// Large enough that a read costs little per byte, small enough for any
// number of senders.
constexpr size_t kReadBuffer = 256 * 1024;
static_assert(kSmallFileBytes <= static_cast<int64_t>(kReadBuffer) && kSmallFileBytes < kChecksumTailBytes,
              "a small file is read whole, from its start, in one read");

class Sha1 {
 public:
  Sha1() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1) {
      throw Ostrel::OstrelException(L"SHA-1 is not available");
    }
  }

  void Update(const void* bytes, size_t length) {
    if (length > 0 && EVP_DigestUpdate(context_.get(), bytes, length) != 1) {
      throw Ostrel::OstrelException(L"SHA-1 update failed");
    }
  }

  // The length of the whole content, as the tail rule appends it.
  void UpdateLength(int64_t length) {
    char digits[31];
    std::snprintf(digits, sizeof digits, "%030lld", static_cast<long long>(length));
    Update(digits, 30);
  }

  std::wstring HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) throw Ostrel::OstrelException(L"SHA-1 failed");
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 0x0F];
    }
    return text;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

}  // namespace

std::wstring FileChecksum(std::span<const uint8_t> bytes) {
  Sha1 sha;
  const auto size = static_cast<int64_t>(bytes.size());
  if (size < kChecksumTailBytes) {
    sha.Update(bytes.data(), bytes.size());
  } else {
    sha.Update(bytes.data() + (size - kChecksumTailBytes), static_cast<size_t>(kChecksumTailBytes));
    sha.UpdateLength(size);
  }
  return sha.HexDigest();
}

FileChecksumResult FileChecksum(const std::wstring& path, Platform::FileSystem& fileSystem, bool keepSmallContent) {
  const std::string native = Ostrel::Text::WideToUtf8(path);
  std::unique_ptr<Platform::File> file;
  if (!fileSystem.OpenExisting(native, Platform::Access::Read, &file).ok()) {
    throw Ostrel::FileNotFoundException(L"Cannot open file for reading: " + path);
  }
  Platform::FileInfo before;
  if (!file->GetInfo(&before).ok()) {
    throw Ostrel::KeptoraFileAccessWhileReadingException(L"Cannot read file information: " + path);
  }
  const int64_t size = before.size;
  const int64_t start = size < kChecksumTailBytes ? 0 : size - kChecksumTailBytes;
  int64_t position = 0;
  if (start > 0 && (!file->Seek(start, Platform::SeekOrigin::Begin, &position).ok() || position != start)) {
    throw Ostrel::KeptoraFileAccessWhileReadingException(L"Error reading file: " + path);
  }

  Sha1 sha;
  int64_t remaining = size - start;
  // Sized for what is read: most files are far smaller than the buffer,
  // and a buffer filled before every read would cost more than the read.
  std::vector<uint8_t> buffer;
  buffer.resize(static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(kReadBuffer))));
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(buffer.size())));
    size_t got = 0;
    const Platform::Status status = file->Read(buffer.data(), want, &got);
    // A short read means the file shrank under the reader.
    if (!status.ok() || got != want) {
      throw Ostrel::KeptoraFileAccessWhileReadingException(L"Error reading file: " + path);
    }
    sha.Update(buffer.data(), got);
    remaining -= static_cast<int64_t>(got);
  }
  if (size >= kChecksumTailBytes) sha.UpdateLength(size);

  // Content that changed while it was read would give a checksum of no
  // version of the file.
  Platform::FileInfo after;
  if (!file->GetInfo(&after).ok() || !(FileVersion::Of(before) == FileVersion::Of(after))) {
    throw Ostrel::KeptoraFileAccessWhileReadingException(L"File changed while it was read: " + path);
  }
  file->Close();
  FileChecksumResult result{sha.HexDigest(), size, Utility::DateTime::FromTimeSpec(before.lastWrite),
                            FileVersion::Of(before), std::nullopt};
  // The buffer then holds the whole file: it was read in one piece.
  if (keepSmallContent && size <= kSmallFileBytes) result.content = std::move(buffer);
  return result;
}

}  // namespace KeptoraNative::Model
