/*
 * Turns numbers and strings into the state files' bytes and back. Writes collect in a buffer that
 * goes to the sink whenever it reaches the piece size; reads all pass through Take, which checks
 * the bounds and moves the position. The writer has no destructor that flushes, so Flush must be
 * called after the last value.
 */
#include "queue/QueueStateFormat.h"

#include <limits>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

void StateWriter::String(const std::wstring& text) {
  const std::string units = Ostrel::Text::WideToUtf16LE(text);
  // The count stored is one more than the units, so a length of INT32_MAX would overflow it.
  if (units.size() / 2 >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw Ostrel::IOException(L"Error writing data");
  }
  // "ab" is stored as count 3, four bytes of text and two zero bytes, ten bytes in all.
  I32(static_cast<int32_t>(units.size() / 2 + 1));
  Put(units.data(), units.size());
  Put("\0\0", 2);
}

void StateWriter::Put(const void* bytes, size_t length) {
  buffer_.append(static_cast<const char*>(bytes), length);
  if (buffer_.size() >= pieceSize_) Flush();
}

void StateWriter::Flush() {
  if (buffer_.empty()) return;
  sink_(buffer_.data(), buffer_.size());
  buffer_.clear();
}

const char* StateReader::Take(size_t count) {
  // Comparing with what is left, not adding to the position first, keeps a huge count from
  // wrapping around.
  if (count > Remaining()) throw Ostrel::IOException(L"Error reading data");
  const char* at = bytes_.data() + position_;
  position_ += count;
  return at;
}

uint8_t StateReader::U8() { return static_cast<uint8_t>(*Take(1)); }

int32_t StateReader::I32() {
  const auto* at = reinterpret_cast<const unsigned char*>(Take(4));
  uint32_t value = 0;
  // Starts at the last byte, the most significant one: 2C 01 00 00 gives 300.
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return static_cast<int32_t>(value);
}

int64_t StateReader::I64() {
  const auto* at = reinterpret_cast<const unsigned char*>(Take(8));
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return static_cast<int64_t>(value);
}

float StateReader::F32() {
  const uint32_t bits = static_cast<uint32_t>(I32());
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

void StateReader::Skip(size_t count) { Take(count); }

std::wstring StateReader::String() {
  const int32_t count = I32();
  if (count <= 0) return std::wstring();
  // The count is checked against the bytes left before anything is made of it.
  const std::string_view units(Take(static_cast<size_t>(count) * 2), static_cast<size_t>(count) * 2);
  size_t length = 0;
  while (length + 1 < units.size() && (units[length] != 0 || units[length + 1] != 0)) length += 2;
  return Ostrel::Text::Utf16LEToWide(units.substr(0, length));
}

}  // namespace KeptoraNative
