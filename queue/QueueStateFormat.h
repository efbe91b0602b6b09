#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace KeptoraNative {

// The byte forms of the queue state files: little-endian integers and
// strings as a signed 32-bit count (UTF-16 units plus one), the units, and
// a zero unit.
class StateWriter {
 public:
  // Bytes go to `sink` in pieces of about `pieceSize`.
  explicit StateWriter(std::function<void(const char*, size_t)> sink, size_t pieceSize = 1 << 20)
      : sink_(std::move(sink)), pieceSize_(pieceSize) {
    buffer_.reserve(pieceSize_);
  }

  void U8(uint8_t value) { Put(&value, 1); }
  void I32(int32_t value) { PutLittle(static_cast<uint32_t>(value), 4); }
  void I64(int64_t value) { PutLittle(static_cast<uint64_t>(value), 8); }
  void F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutLittle(bits, 4);
  }
  // A wide string, as UTF-16LE.
  void String(const std::wstring& text);
  void Flush();

 private:
  void PutLittle(uint64_t value, int bytes) {
    char out[8];
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    Put(out, static_cast<size_t>(bytes));
  }
  void Put(const void* bytes, size_t length);

  std::function<void(const char*, size_t)> sink_;
  size_t pieceSize_;
  std::string buffer_;
};

// Reads the same forms from bytes in memory. Every count and length is
// checked against what is left before it is used: a short or damaged file
// raises "Error reading data" (Ostrel::IOException), never a large
// allocation.
class StateReader {
 public:
  explicit StateReader(std::string_view bytes) : bytes_(bytes) {}

  uint8_t U8();
  int32_t I32();
  int64_t I64();
  float F32();
  void Skip(size_t count);
  // A string field: a count below zero reads as empty; the text ends at its
  // first zero unit.
  std::wstring String();
  size_t Remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  const char* Take(size_t count);

  std::string_view bytes_;
  size_t position_ = 0;
};

}  // namespace KeptoraNative
