/*
 * Builds request bodies and handles the text of answers. A RequestForm collects its fields as wide
 * text and becomes UTF-8 bytes either on each call of Body or once and for all when a file part is
 * added. The identification fields pass through the same AddField as the others. The remaining
 * helpers encode values, split an answer into its known keys, and shorten or mask text before it
 * is shown.
 */
#include "network/WebForm.h"

#include <cwctype>
#include <mutex>
#include <random>

#include "config/EngineActivity.h"
#include "foundation/TextConversion.h"
#include "platform/SystemEnvironment.h"

namespace KeptoraNative::Network {

namespace {

const wchar_t kBoundaryStart[] = L"----------------7d53b52b2515";
const wchar_t kBoundaryCharacters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// Two random characters; the generator is seeded once per process.
std::wstring BoundarySuffix() {
  static std::mutex lock;
  static std::mt19937 random(static_cast<uint32_t>(Utility::DateTime::Now().Raw()));
  // The generator is shared by the whole process and changes with each draw, so the draws are made
  // under the lock.
  std::lock_guard<std::mutex> hold(lock);
  // The array's size counts its closing zero and the range includes both ends: 62 characters make
  // a size of 63 and indexes 0 to 61.
  std::uniform_int_distribution<size_t> pick(0, std::size(kBoundaryCharacters) - 2);
  return {kBoundaryCharacters[pick(random)], kBoundaryCharacters[pick(random)]};
}

void AppendUtf8(std::vector<uint8_t>& out, const std::wstring& text) {
  std::string bytes = Ostrel::Text::WideToUtf8(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The keys an answer may carry, in the order they are matched.
const wchar_t* const kResponseKeys[] = {L"resp",  L"delay",          L"segsize",        L"url",
                                        L"action", L"textmesssage",  L"urlmesssage",    L"reason",
                                        L"un",    L"pw",             L"error_type",     L"q",
                                        L"err",   L"token",          L"resume_segment", L"remote_command",
                                        L"domain_substring"};

}  // namespace

RequestForm::RequestForm(bool multipart, bool firstField)
    : boundary_(std::wstring(kBoundaryStart) + BoundarySuffix()), firstField_(firstField), multipart_(multipart) {}

// Two plain fields give "a=1&b=2"; with firstField false at construction they give "&a=1&b=2". A
// multipart field is a complete part of its own and needs no separator.
void RequestForm::AddField(const std::wstring& name, const std::wstring& value) {
  if (multipart_) {
    text_ += boundary_ + L"\r\n" + L"Content-Disposition: form-data; name=\"" + name + L"\"" + L"\r\n" + L"\r\n" +
             value + L"\r\n";
    return;
  }
  if (firstField_) {
    firstField_ = false;
  } else {
    text_ += L"&";
  }
  text_ += name + L"=" + value;
}

std::wstring RequestForm::FilePartHeader(const std::wstring& name) const {
  return boundary_ + L"\r\n" + L"Content-Disposition: form-data; name=\"" + name + L"\"" + L"\r\n" + L"\r\n";
}

void RequestForm::AddFilePart(const std::wstring& name, const std::vector<uint8_t>& bytes) {
  // A frozen body already ends with the closing boundary, so a second file part is ignored.
  if (!frozen_.empty()) return;
  // The frame is taken before the header joins text_, because FrameFilePart adds the header
  // itself; in the other order the frozen bytes would hold it twice.
  FilePartFrame frame = FrameFilePart(name);
  text_ += FilePartHeader(name);
  // Sized once: growing past the content would copy it again.
  frozen_.reserve(frame.before.size() + bytes.size() + frame.after.size());
  frozen_.insert(frozen_.end(), frame.before.begin(), frame.before.end());
  frozen_.insert(frozen_.end(), bytes.begin(), bytes.end());
  frozen_.insert(frozen_.end(), frame.after.begin(), frame.after.end());
}

RequestForm::FilePartFrame RequestForm::FrameFilePart(const std::wstring& name) const {
  FilePartFrame frame;
  AppendUtf8(frame.before, text_ + FilePartHeader(name));
  // The line break ends the content, and the "--" after the boundary marks the last part.
  AppendUtf8(frame.after, L"\r\n" + boundary_ + L"--" + L"\r\n");
  // The zero byte is part of the body and counts in its length, as it does for a body without a
  // file.
  frame.after.push_back(0);
  return frame;
}

std::vector<uint8_t> RequestForm::Body() const {
  if (!frozen_.empty()) return frozen_;
  std::vector<uint8_t> body;
  AppendUtf8(body, text_);
  body.push_back(0);
  return body;
}

void BuildCommonFields(RequestForm& form, const Configuration& configuration) {
  BuildCommonFields(form, configuration, configuration.UserName, configuration.PassWord);
}

void BuildCommonFields(RequestForm& form, const Configuration& configuration, const std::wstring& userName,
                       const std::wstring& password) {
  form.AddField(L"un", userName);
  form.AddField(L"pw", password);
  form.AddField(L"pc", configuration.PC);
  form.AddField(L"ver", L"1122");
  form.AddField(L"platfm", PlatformName());
  form.AddField(L"dotnet", L"Native");
  form.AddField(L"its", std::to_wstring(idleSeconds.load()));
}

std::wstring UrlEncode(const std::wstring& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Works on UTF-8 bytes, not characters: U+00E9 is the bytes C3 A9 and becomes "%C3%A9". The byte
  // must be unsigned, or the shift below could give a negative index into the digits.
  for (unsigned char byte : Ostrel::Text::WideToUtf8(text)) {
    bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    // White space as the C locale counts it.
    bool space = byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
    if (alphanumeric) {
      out += static_cast<char>(byte);
    } else if (space) {
      out += '+';
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return Ostrel::Text::Utf8ToWide(out);
}

std::wstring FormatFileTime(Utility::DateTime time) {
  const Utility::CivilTime civil = time.ToCivilUtc();
  auto two = [](int value) { return (value < 10 ? L"0" : L"") + std::to_wstring(value); };
  std::wstring year = std::to_wstring(civil.year);
  while (year.size() < 4) year.insert(0, 1, L'0');
  // Hours 0 and 12 both give 12, and 15 gives 03.
  const int hour12 = civil.hour % 12 == 0 ? 12 : civil.hour % 12;  // no AM/PM marker follows
  return year + L"-" + two(civil.month) + L"-" + two(civil.day) + L" " + two(hour12) + L":" + two(civil.minute) +
         L":" + two(civil.second);
}

// Splits at line feeds and skips lines that match no key. "resp=ok\r\nnote\nurl=a=b" gives resp
// the value "ok\r" and url the value "a=b", since only the first "=" separates. When a key comes
// twice, the later line wins.
ServerResponse ParseResponse(const std::wstring& text) {
  ServerResponse response;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring_view piece(text.data() + start, end - start);
    for (std::wstring_view key : kResponseKeys) {
      // The size test keeps the index within the piece. The "=" test tells keys with a common
      // beginning apart: "error_type=5" starts with "err" but has "o" next, so the search goes on.
      if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == L'=') {
        response[std::wstring(key)] = std::wstring(piece.substr(key.size() + 1));
        break;
      }
    }
    start = end + 1;
  }
  return response;
}

std::wstring PlatformName() {
  static const std::wstring name =
      L"Linux (" + Ostrel::Text::Utf8ToWide(Platform::SystemEnvironment::Default().KernelRelease()) + L")";
  return name;
}

std::wstring AnswerExcerpt(const std::wstring& answer) {
  if (answer.size() <= kAnswerExcerptChars) return answer;
  // An answer of 1250 characters is cut to its first 1000, followed by "... (250 more
  // characters)".
  return answer.substr(0, kAnswerExcerptChars) + L"... (" + std::to_wstring(answer.size() - kAnswerExcerptChars) +
         L" more characters)";
}

// Masks in two passes, one for each form of body. "un=a&pw=b&q=1" becomes "un=a&pw=********&q=1".
// The mask has a fixed length, so it does not show how long the value was, and an empty value gets
// it too.
std::wstring MaskSecrets(const std::wstring& text) {
  std::wstring out = text;
  for (size_t at = out.find(L"pw="); at != std::wstring::npos; at = out.find(L"pw=", at + 3)) {
    // Only a field or line that begins here: after a start, "&", a line end
    // or a zero byte.
    if (at != 0 && out[at - 1] != L'&' && out[at - 1] != L'\n' && out[at - 1] != L'\r' && out[at - 1] != L'\0') {
      continue;
    }
    size_t valueStart = at + 3;
    size_t valueEnd = out.find_first_of(L"&\r\n", valueStart);
    if (valueEnd == std::wstring::npos) valueEnd = out.size();
    out.replace(valueStart, valueEnd - valueStart, L"********");
  }
  // The same field in a multipart body: its value follows the blank line.
  const std::wstring part = L"name=\"pw\"\r\n\r\n";
  for (size_t at = out.find(part); at != std::wstring::npos; at = out.find(part, at + part.size())) {
    size_t valueStart = at + part.size();
    // A multipart value is not encoded and may hold "&", so here only the line break ends it.
    size_t valueEnd = out.find(L"\r\n", valueStart);
    if (valueEnd == std::wstring::npos) valueEnd = out.size();
    out.replace(valueStart, valueEnd - valueStart, L"********");
  }
  return out;
}

}  // namespace KeptoraNative::Network
