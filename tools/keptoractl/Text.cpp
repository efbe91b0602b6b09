#include "tools/keptoractl/Text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "foundation/DateTime.h"
#include "foundation/TextConversion.h"
#include "upload/StatusTexts.h"

namespace Keptoractl {

std::string Narrow(const std::wstring& text) { return Ostrel::Text::WideToUtf8(text); }

std::wstring Wide(const std::string& text) { return Ostrel::Text::Utf8ToWide(text); }

std::string Shown(const std::wstring& text) {
  std::wstring shown;
  shown.reserve(text.size());
  for (const wchar_t c : text) {
    const auto code = static_cast<uint32_t>(c);
    char escaped[8];
    if (c == L'\\') {
      shown += L"\\\\";
    } else if (c == L'\n') {
      shown += L"\\n";
    } else if (c == L'\t') {
      shown += L"\\t";
    } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || (code >= 0xDC80 && code <= 0xDCFF)) {
      // An undecodable byte is kept as U+DC00 plus the byte: shown as it.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(code & 0xFF));
      for (const char* p = escaped; *p != 0; ++p) shown += static_cast<wchar_t>(*p);
    } else {
      shown += c;
    }
  }
  return Narrow(shown);
}

namespace {

// An engine time as UTC calendar fields, in the form `format` gives them
// (year, month, day, hours, minutes, seconds).
std::string CivilTime(int64_t ticks, const char* format) {
  const int64_t seconds = KeptoraNative::Utility::DateTime(ticks).ToUnixSeconds();
  // Days since 1970 to a civil date (proleptic Gregorian).
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t rest = seconds - days * 86400;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

// The length of the well-formed UTF-8 sequence at `at`; 0 when the bytes
// there are none (a stray byte, an overlong form, a surrogate, beyond
// U+10FFFF, or cut short).
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string TimeText(int64_t ticks) {
  if (ticks == 0) return "never";
  return CivilTime(ticks, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC");
}

std::string JsonTime(int64_t ticks) {
  if (ticks == 0) return "null";
  return CivilTime(ticks, "\"%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ\"");
}

std::string DurationText(int64_t seconds) {
  if (seconds < 0) return "unknown";
  char text[64];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  }
  return text;
}

std::string BytesText(int64_t bytes) { return Narrow(KeptoraNative::Model::FormatByteCount(bytes)); }

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      // Names are bytes, not always UTF-8: a byte that starts no character
      // is written as U+DC00 plus the byte (as Python's "surrogateescape"
      // reads it back), so that the document stays valid and the name whole.
      const size_t length = Utf8SequenceAt(text, at);
      if (length == 0) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
        json += escaped;
      } else {
        json.append(text, at, length);
        at += length - 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          json += escaped;
        } else {
          json += static_cast<char>(c);
        }
    }
  }
  return json + "\"";
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string json = "[";
  // Appended piece by piece: GCC 12 warns wrongly (restrict) about a
  // string made by putting a literal before a temporary.
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) json += ',';
    json += items[i];
  }
  return json + "]";
}

void JsonObject::Key(const std::string& key) {
  if (!body_.empty()) body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& text) {
  Key(key);
  body_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, int64_t number) {
  Key(key);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, double number) {
  Key(key);
  // JSON has no NaN or infinity: a figure that is no number is unknown.
  if (!std::isfinite(number)) {
    body_ += "null";
    return *this;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", number);
  body_ += text;
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, bool flag) {
  Key(key);
  body_ += flag ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddRaw(const std::string& key, const std::string& json) {
  Key(key);
  body_ += json;
  return *this;
}

}  // namespace Keptoractl
