#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "foundation/DateTime.h"

namespace KeptoraNative::Network {

// A request body: URL-encoded fields joined by "&", or multipart parts
// whose boundary is only in the body (its first line). Field values are
// written as given; callers encode paths with UrlEncode.
class RequestForm {
 public:
  // `firstField` false: the form starts with "&", to follow another one.
  explicit RequestForm(bool multipart = false, bool firstField = true);

  void AddField(const std::wstring& name, const std::wstring& value);
  // Adds a binary part and freezes the form: later fields do not reach the body.
  void AddFilePart(const std::wstring& name, const std::vector<uint8_t>& bytes);

  // The body AddFilePart(name, content) would freeze, but for the content
  // itself: the bytes before it and the bytes after it, for a content that
  // is read while it is sent. The form is left as it is. For a form without
  // a file part.
  struct FilePartFrame {
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
  };
  FilePartFrame FrameFilePart(const std::wstring& name) const;
  void AppendRaw(const std::wstring& text) { text_ += text; }

  bool IsMultipart() const { return multipart_; }
  const std::wstring& Text() const { return text_; }
  const std::wstring& Boundary() const { return boundary_; }
  // What is sent: the frozen bytes, or the text as UTF-8 with its zero byte.
  std::vector<uint8_t> Body() const;
  bool IsFrozen() const { return !frozen_.empty(); }
  const std::vector<uint8_t>& FrozenBody() const { return frozen_; }

 private:
  std::wstring FilePartHeader(const std::wstring& name) const;

  std::wstring boundary_;
  bool firstField_;
  bool multipart_;
  std::wstring text_;
  std::vector<uint8_t> frozen_;
};

// The identification fields: from the settings, or with the account given.
void BuildCommonFields(RequestForm& form, const Configuration& configuration);
void BuildCommonFields(RequestForm& form, const Configuration& configuration, const std::wstring& userName,
                       const std::wstring& password);

// UTF-8 bytes: letters and digits as they are, white space but CR and LF as
// "+", every other byte as "%" and two upper-case hexadecimal digits.
std::wstring UrlEncode(const std::wstring& text);
// "yyyy-MM-dd hh:mm:ss" in UTC, hours on the 12-hour clock without a marker.
std::wstring FormatFileTime(Utility::DateTime time);

// A parsed answer: the known keys only, CR kept in values.
using ServerResponse = std::map<std::wstring, std::wstring>;
ServerResponse ParseResponse(const std::wstring& text);

// An answer as logs, failure lists and error reports show it: at most
// kAnswerExcerptChars characters, and how many more there were.
constexpr size_t kAnswerExcerptChars = 1000;
std::wstring AnswerExcerpt(const std::wstring& answer);

// "Linux (" + kernel release + ")".
std::wstring PlatformName();

// The text with the value of every "pw=" field or line replaced by
// asterisks, for dumps and logs.
std::wstring MaskSecrets(const std::wstring& text);

}  // namespace KeptoraNative::Network
