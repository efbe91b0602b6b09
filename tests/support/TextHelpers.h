#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/TextConversion.h"

namespace KeptoraTest {

// Upper-case hexadecimal digits of `size` bytes.
inline std::string HexOf(const void* data, size_t size) {
  static const char* digits = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::string HexOf(const std::string& bytes) { return HexOf(bytes.data(), bytes.size()); }

// Writes archive text the way settings files hold it: UTF-16LE and a zero
// code unit.
inline void WriteSettingsText(const std::string& path, const std::string& utf8) {
  std::string bytes = Ostrel::Text::WideToUtf16LE(Ostrel::Text::Utf8ToWide(utf8));
  bytes.append(2, '\0');
  std::ofstream(path, std::ios::binary) << bytes;
}

// A settings file's text as UTF-8 (its terminator included).
inline std::string SettingsText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return Ostrel::Text::WideToUtf8(Ostrel::Text::Utf16LEToWide(content.str()));
}

}  // namespace KeptoraTest
