#pragma once

#include <string>
#include <string_view>

// Conversions between the engine's wide strings (UTF-32 code points in
// std::wstring), UTF-8 bytes (Linux file names, console, logs) and UTF-16LE
// bytes (settings files, pipe messages).
//
// Linux file names are arbitrary bytes. Decoding escapes every byte that is
// not part of valid UTF-8 (always 0x80..0xFF) as the code point U+DC00 +
// byte, i.e. U+DC80..U+DCFF, and encoding turns
// U+DC80..U+DCFF back into that byte, so any name survives
// bytes -> wide -> bytes unchanged. Valid UTF-8 never decodes to those code
// points, so the escape cannot be confused with real text.
namespace Ostrel::Text {

std::wstring Utf8ToWide(std::string_view bytes);
std::string WideToUtf8(std::wstring_view text);

// UTF-16 little-endian bytes without a byte-order mark. Code points above
// U+FFFF become surrogate pairs; lone surrogates (the escapes above among
// them) are written as single code units, so they round-trip.
std::string WideToUtf16LE(std::wstring_view text);
// A trailing odd byte is ignored. Paired surrogates are joined; a lone
// surrogate becomes the code point of the same value.
std::wstring Utf16LEToWide(std::string_view bytes);

// Per-character lower-casing for the engine's case-insensitive rules: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic capitals. Other characters
// are kept as they are. Inline for ASCII, which most paths are: case folding
// runs per character of every file a crawl looks at.
wchar_t ToLowerNonAscii(wchar_t c);
inline wchar_t ToLowerChar(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return ToLowerNonAscii(c);
}
std::wstring ToLower(std::wstring_view text);

}  // namespace Ostrel::Text
