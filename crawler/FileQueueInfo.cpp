/*
 * Converts queue records between the form passed around by value and the compact form kept in tree
 * nodes. ToInfo and Assign copy the plain fields and leave the checksum to Get and Set, which pick
 * one of two encodings in the same 20 bytes. The kind tells which one is there, so it must change
 * together with the bytes.
 */
#include "crawler/FileQueueInfo.h"

#include <cstring>

namespace KeptoraNative {

namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;  // lower case is kept as text so that it reads back unchanged
}

}  // namespace

StoredChecksum::StoredChecksum(const StoredChecksum& other) { *this = other; }

StoredChecksum& StoredChecksum::operator=(const StoredChecksum& other) {
  if (this != &other) Set(other.Get());
  return *this;
}

StoredChecksum::~StoredChecksum() { Clear(); }

// Meaningful only for Kind::Text. The bytes have no pointer alignment, so the address is copied
// out rather than read in place.
std::wstring* StoredChecksum::Text() const {
  std::wstring* text = nullptr;
  std::memcpy(&text, bytes_, sizeof text);
  return text;
}

void StoredChecksum::Clear() {
  if (kind_ == Kind::Text) delete Text();
  kind_ = Kind::None;
}

void StoredChecksum::Set(const std::optional<std::wstring>& checksum) {
  Clear();
  if (!checksum) return;
  if (checksum->size() == 40) {
    uint8_t bytes[20];
    bool hex = true;
    for (size_t i = 0; i < 20 && hex; ++i) {
      int high = HexValue((*checksum)[2 * i]);
      int low = HexValue((*checksum)[2 * i + 1]);
      hex = high >= 0 && low >= 0;
      // "A7" becomes 10 * 16 + 7 = 167. A failed digit leaves a meaningless byte here, but the
      // loop then ends and the buffer is dropped.
      bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (hex) {
      std::memcpy(bytes_, bytes, sizeof bytes);
      kind_ = Kind::Digest;
      return;
    }
  }
  auto* text = new std::wstring(*checksum);
  std::memcpy(bytes_, &text, sizeof text);
  // Set last: if the allocation throws, the kind is still None and Clear has no stale address to
  // delete.
  kind_ = Kind::Text;
}

std::optional<std::wstring> StoredChecksum::Get() const {
  switch (kind_) {
    case Kind::None:
      return std::nullopt;
    case Kind::Text:
      return *Text();
    case Kind::Digest:
      break;
  }
  // Upper case, matching what HexValue accepts: 167 gives back "A7".
  static const wchar_t* digits = L"0123456789ABCDEF";
  std::wstring text(40, L'0');
  for (size_t i = 0; i < 20; ++i) {
    text[2 * i] = digits[bytes_[i] >> 4];
    text[2 * i + 1] = digits[bytes_[i] & 15];
  }
  return text;
}

FileQueueInfo StoredFileRecord::ToInfo() const {
  FileQueueInfo info;
  info.checksum = checksum.Get();
  info.lastWriteTime = lastWriteTime;
  info.lastFailureTime = lastFailureTime;
  info.lastBackupTime = lastBackupTime;
  info.size = size;
  info.version = version;
  info.priority = priority;
  info.lastResult = lastResult;
  info.resultStreak = resultStreak;
  info.flags = flags;
  return info;
}

void StoredFileRecord::Assign(const FileQueueInfo& info) {
  checksum.Set(info.checksum);
  lastWriteTime = info.lastWriteTime;
  lastFailureTime = info.lastFailureTime;
  lastBackupTime = info.lastBackupTime;
  size = info.size;
  version = info.version;
  priority = info.priority;
  lastResult = info.lastResult;
  resultStreak = info.resultStreak;
  flags = info.flags;
}

}  // namespace KeptoraNative
