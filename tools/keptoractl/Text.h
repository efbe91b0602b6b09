#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Keptoractl {

std::string Narrow(const std::wstring& text);
// `text` for a terminal: control characters (C0, DEL, C1) and bytes that
// are no UTF-8 shown as \xNN (\n, \t and \\ as such), so a name cannot
// move the cursor, change colours or hide what follows it.
std::string Shown(const std::wstring& text);
std::wstring Wide(const std::string& text);
// An engine time (100-ns ticks since 1601, UTC) as "2026-12-16 07:40:12
// UTC"; "never" for 0.
std::string TimeText(int64_t ticks);
// The same time as a JSON value: an ISO 8601 UTC string
// ("2026-12-16T07:40:12Z"), or null for 0.
std::string JsonTime(int64_t ticks);
// Seconds as "1 h 02 min", "3 min 04 s", "12 s"; "unknown" below 0.
std::string DurationText(int64_t seconds);
std::string BytesText(int64_t bytes);
// The absolute, normalised form of a path given on the command line.
std::string AbsolutePath(const std::string& path);

// A JSON object written field by field, in order.
class JsonObject {
 public:
  JsonObject& Add(const std::string& key, const std::string& text);
  JsonObject& Add(const std::string& key, const char* text) { return Add(key, std::string(text)); }
  JsonObject& Add(const std::string& key, int64_t number);
  JsonObject& Add(const std::string& key, int number) { return Add(key, static_cast<int64_t>(number)); }
  // A number; null for NaN or infinity.
  JsonObject& Add(const std::string& key, double number);
  JsonObject& Add(const std::string& key, bool flag);
  // A value that is JSON already (an object or an array).
  JsonObject& AddRaw(const std::string& key, const std::string& json);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string body_;
};

// `text` as a JSON string: valid UTF-8 as it is, control characters
// escaped, any other byte as the escape of U+DC00 plus the byte.
std::string JsonString(const std::string& text);
std::string JsonArray(const std::vector<std::string>& items);

}  // namespace Keptoractl
