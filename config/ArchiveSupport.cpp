#include "config/ArchiveSupport.h"

namespace KeptoraNative {

namespace {

// The shortest text one item of any list can take: "<item></item>".
constexpr size_t kShortestItemChars = 13;
constexpr uint64_t kLargestCount = 1'000'000'000'000'000;

}  // namespace

std::wstring ArchiveCountProblem(const std::wstring& text) {
  const std::wstring open = L"<count>";
  for (size_t at = text.find(open); at != std::wstring::npos; at = text.find(open, at)) {
    at += open.size();
    uint64_t count = 0;
    size_t end = at;
    // Saturates instead of wrapping: any such count is refused below.
    while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') {
      if (count < kLargestCount) count = count * 10 + static_cast<uint64_t>(text[end] - L'0');
      ++end;
    }
    const uint64_t room = (text.size() - end) / kShortestItemChars;
    if (count > room) {
      return L"a list claims " + std::to_wstring(count) + L" items, but the rest of the file has room for at most " +
             std::to_wstring(room);
    }
    at = end;
  }
  return std::wstring();
}

std::wstring ArchiveFailureText(const std::string& what) {
  if (what.starts_with("input stream error")) return L"the text ends early or is not a settings archive";
  return Ostrel::Text::Utf8ToWide(what);
}

}  // namespace KeptoraNative
