/*
 * Converts text between wide strings of whole code points, UTF-8 and UTF-16LE, and lower-cases it.
 * The two UTF-8 directions first copy the leading ASCII run and then go character by character:
 * decoding asks ValidSequence for each sequence and turns a byte it rejects into an escape code
 * point, which encoding turns back into that byte. The UTF-16 directions split and join surrogate
 * pairs. The functions keep no state between calls.
 */
#include "foundation/TextConversion.h"

#include <cstddef>
#include <cstdint>

namespace Ostrel::Text {

namespace {

// Byte b (0x80..0xFF) escapes to U+DC00 + b, i.e. U+DC80..U+DCFF.
constexpr char32_t kEscapeFirst = 0xDC80;
constexpr char32_t kEscapeLast = 0xDCFF;
constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at `bytes[i]`, or 0 when the bytes
// there are not a valid, shortest-form, non-surrogate sequence.
size_t ValidSequence(std::string_view bytes, size_t i, char32_t* codePoint) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = at(i);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid; checking here keeps the loop below
  // within the buffer.
  if (i + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = at(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Accepting them would lose
  // the original bytes, since encoding writes the shortest form.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUnit(std::string& out, uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view bytes) {
  // Most paths are plain ASCII: copied without decoding.
  size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<uint8_t>(bytes[ascii]) < 0x80) ++ascii;
  std::wstring out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == bytes.size()) return out;
  out.reserve(bytes.size());
  for (size_t i = ascii; i < bytes.size();) {
    char32_t c;
    size_t length = ValidSequence(bytes, i, &c);
    if (length == 0) {
      // Only the rejected byte is consumed, so decoding resumes at the next one: FF 41 gives
      // U+DCFF, then U+0041.
      out += static_cast<wchar_t>(0xDC00 + static_cast<uint8_t>(bytes[i]));
      ++i;
    } else {
      out += static_cast<wchar_t>(c);
      i += length;
    }
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  size_t ascii = 0;
  while (ascii < text.size() && static_cast<char32_t>(text[ascii]) < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
  if (ascii == text.size()) return out;
  out.reserve(text.size() + 8);
  for (wchar_t w : text.substr(ascii)) {
    // Where wchar_t is signed, a negative value becomes a huge one here and ends as the
    // replacement character.
    auto c = static_cast<char32_t>(w);
    if (c >= kEscapeFirst && c <= kEscapeLast) {
      out += static_cast<char>(c - 0xDC00);
    } else if (c > 0x10FFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      // Other lone surrogates are written in the generalised 3-byte form;
      // they never come from a decoded name.
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string WideToUtf16LE(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      c -= 0x10000;
      AppendUnit(out, static_cast<uint16_t>(0xD800 + (c >> 10)));
      AppendUnit(out, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      AppendUnit(out, static_cast<uint16_t>(c));
    }
  }
  return out;
}

std::wstring Utf16LEToWide(std::string_view bytes) {
  std::wstring out;
  size_t units = bytes.size() / 2;
  out.reserve(units);
  auto unitAt = [&](size_t k) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * k]) |
                                 (static_cast<uint8_t>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    uint16_t unit = unitAt(k);
    // A high surrogate joins only with a low one right after it; otherwise it is kept alone and
    // the next unit is examined on its own turn.
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units) {
      uint16_t low = unitAt(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    out += static_cast<wchar_t>(unit);
  }
  return out;
}

wchar_t ToLowerNonAscii(wchar_t c) {
  // These ranges lie 32 below their small letters: U+0410 becomes U+0430. U+00D7 is the
  // multiplication sign and U+03A2 is unassigned, so both stay.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F)) {
    return static_cast<wchar_t>(c + 32);
  }
  // This Cyrillic row lies 80 below its small letters: U+0401 becomes U+0451.
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
  // Latin Extended-A pairs capital/small as even/odd, except for a few.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x178 &&
      c != 0x17F) {
    // In these two runs the capitals are odd: U+0139 becomes U+013A, while elsewhere U+0100
    // becomes U+0101.
    bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddCapitals ? (c % 2 == 1) : (c % 2 == 0)) return static_cast<wchar_t>(c + 1);
  }
  // Its small letter lies outside the block, in Latin-1, so the pair rule cannot reach it.
  if (c == 0x178) return 0xFF;
  return c;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = ToLowerChar(c);
  return out;
}

}  // namespace Ostrel::Text
