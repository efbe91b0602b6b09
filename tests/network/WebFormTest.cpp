/*
 * Pins down the exact text and bytes that go into web requests, and how answers are read back. A
 * RequestForm is either url-encoded or multipart; fields go in by order of the calls, and the
 * tests compare the finished body byte for byte. Later tests cover the free functions around it:
 * encoding, time formatting, answer parsing and password masking. No server is needed, because the
 * one poster is cancelled before it posts.
 */
#include "network/WebForm.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/TextConversion.h"
#include "network/ErrorReport.h"
#include "network/WebserviceRequestPoster.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Network;

// Copies by range, so zero bytes inside and at the end of a body survive into the comparison.
std::string Bytes(const std::vector<uint8_t>& body) { return std::string(body.begin(), body.end()); }

TEST(WebForm, UrlEncodedFieldsAndTheirFirstFieldFlag) {
  RequestForm form;
  form.AddField(L"a", L"hi");
  form.AddField(L"cs", L"AB");
  EXPECT_EQ(form.Text(), L"a=hi&cs=AB");
  // Ten characters and the zero make 11; without the length the literal would stop before its zero
  // byte.
  EXPECT_EQ(Bytes(form.Body()), std::string("a=hi&cs=AB\0", 11)) << "ends with one zero byte";

  Configuration configuration(Platform::SystemEnvironment::Default());
  configuration.PC = L"box";
  // With the second flag false, even the first field gets a leading '&', so this text can follow
  // other fields.
  RequestForm common(false, false);
  BuildCommonFields(common, configuration, L"ann", L"secret");
  EXPECT_TRUE(common.Text().starts_with(L"&un=ann&pw=secret&pc=box&ver=1122&platfm=Linux (")) << common.Text();
  EXPECT_NE(common.Text().find(L")&dotnet=Native&its="), std::wstring::npos);
}

TEST(WebForm, MultipartBodiesCarryTheBoundaryOnlyInside) {
  RequestForm form(true);
  ASSERT_EQ(form.Boundary().size(), 30u);
  EXPECT_TRUE(form.Boundary().starts_with(L"----------------7d53b52b2515"));
  form.AddField(L"a", L"s");
  form.AddFilePart(L"fc", {0x00, 0xFF, 'x'});
  form.AddField(L"late", L"ignored");
  const std::string boundary = Ostrel::Text::WideToUtf8(form.Boundary());
  // The boundary stands on its lines as it is, with no extra dashes in front; the last one gets
  // "--" behind it, then a line end and one zero byte. The field added after the file part leaves
  // no trace.
  std::string expected = boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ns\r\n" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"fc\"\r\n\r\n" + std::string("\0\xFFx", 3) +
                         "\r\n" + boundary + "--\r\n" + std::string(1, '\0');
  EXPECT_EQ(Bytes(form.Body()), expected);
}

// A content read while it is sent goes between the frame's two pieces; the
// three make the very body AddFilePart freezes, and the form stays open.
TEST(WebForm, AFilePartFrameAroundItsContentIsTheFrozenBody) {
  RequestForm form(true);
  form.AddField(L"a", L"s");
  form.AddField(L"pw", L"secret");
  const std::vector<uint8_t> content = {0x00, 0xFF, '\r', '\n', '-', '-', 'x'};
  const RequestForm::FilePartFrame frame = form.FrameFilePart(L"fc");
  EXPECT_FALSE(form.IsFrozen());
  RequestForm frozen = form;
  frozen.AddFilePart(L"fc", content);
  EXPECT_EQ(Bytes(frame.before) + Bytes(content) + Bytes(frame.after), Bytes(frozen.FrozenBody()));
}

TEST(WebForm, EncodingDatesAndAnswers) {
  EXPECT_EQ(UrlEncode(L"/home/ann/My file\u00E9.txt"), L"%2Fhome%2Fann%2FMy+file%C3%A9%2Etxt");
  EXPECT_EQ(UrlEncode(Ostrel::Text::Utf8ToWide("a\xFF\r\n\t")), L"a%FF%0D%0A+");
  // Hours run on a twelve-hour clock with no am or pm: 23:59:58 UTC gives 11:59:58, and noon gives
  // 12:00:00.
  EXPECT_EQ(FormatFileTime(Utility::DateTime::FromUnix(1'709'251'198)), L"2024-02-29 11:59:58");
  EXPECT_EQ(FormatFileTime(Utility::DateTime::FromUnix(1'709'208'000)), L"2024-02-29 12:00:00");

  // Lines end at LF alone, an empty line is skipped, and the last line needs no line end.
  ServerResponse answer = ParseResponse(L"resp=1\r\ndelay=500\nremote_command=stop_backup\n\ndomain_substring=eu\n"
                                        L"unknown=1\nresume_segment=3");
  EXPECT_EQ(answer[L"resp"], L"1\r") << "CR stays in the value";
  EXPECT_EQ(answer[L"delay"], L"500");
  EXPECT_EQ(answer[L"remote_command"], L"stop_backup");
  EXPECT_EQ(answer[L"domain_substring"], L"eu");
  EXPECT_EQ(answer[L"resume_segment"], L"3");
  EXPECT_EQ(answer.count(L"unknown"), 0u);
}

TEST(WebForm, PasswordsAreMaskedInDumpsAndLogs) {
  EXPECT_EQ(MaskSecrets(L"a=cl&un=ann&pw=s3cr3t&pc=box"), L"a=cl&un=ann&pw=********&pc=box");
  EXPECT_EQ(MaskSecrets(L"resp=1\npw=echoed\ndelay=5"), L"resp=1\npw=********\ndelay=5");
  // The key must match as a whole: "xpw" ends in "pw" but keeps its value.
  EXPECT_EQ(MaskSecrets(L"xpw=kept"), L"xpw=kept");
  EXPECT_EQ(MaskSecrets(L"name=\"pw\"\r\n\r\nsecret\r\n--b"), L"name=\"pw\"\r\n\r\n********\r\n--b");

  Configuration configuration(Platform::SystemEnvironment::Default());
  configuration.UserName = L"ann";
  configuration.PassWord = L"s3cr3t";
  configuration.dumpRequestsFlag = true;
  std::ostringstream console;
  Model::WebserviceRequestPoster poster(configuration, nullptr, console);
  poster.Cancel();  // cancelled: nothing is sent, nothing dumped
  EXPECT_EQ(poster.PostBytes({'x'}, false), L"");
  EXPECT_EQ(console.str(), "");

  auto [address, query] = ResultsPageAddress(L"/a b", configuration);
  EXPECT_TRUE(address.ends_with(L"/s/results.php"));
  EXPECT_EQ(query, L"u=ann&p=s3cr3t&q=%2Fa+b");
}

}  // namespace
