/*
 * Checks the conversions between UTF-8, wide strings with one code point per element, and UTF-16LE
 * bytes. Valid text is converted both ways and compared with a table, while undecodable bytes need
 * only come back unchanged, directly and by way of UTF-16. Those round trips rest on the escapes
 * checked further down, where an undecodable byte becomes 0xDC00 plus its value.
 */
#include "foundation/TextConversion.h"

#include <gtest/gtest.h>

#include "tests/support/TextHelpers.h"

namespace {

using namespace Ostrel::Text;

std::string Hex(const std::string& bytes) { return KeptoraTest::HexOf(bytes); }

TEST(TextConversion, ValidUtf8DecodesToCodePointsAndUtf16) {
  struct Case {
    std::string utf8;
    std::wstring wide;
    std::string utf16Hex;
  };
  const Case cases[] = {
      {"", L"", ""},
      {"A/b", L"A/b", "41002F006200"},
      {"\xC3\xA9", L"\u00E9", "E900"},
      {"\xE2\x82\xAC", L"\u20AC", "AC20"},
      {"\xF0\x9F\x98\x80", L"\U0001F600", "3DD800DE"},
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF", "FFDBFFDF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << Hex(c.utf8);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << Hex(c.utf8);
    // U+1F600 less 0x10000 is 0xF600, which splits into the units D83D and DE00, so the table
    // expects 3DD800DE, low byte first.
    EXPECT_EQ(Hex(WideToUtf16LE(c.wide)), c.utf16Hex) << Hex(c.utf8);
    EXPECT_EQ(Utf16LEToWide(WideToUtf16LE(c.wide)), c.wide) << Hex(c.utf8);
  }
}

TEST(TextConversion, UndecodableNameBytesSurviveWideAndUtf16RoundTrips) {
  const std::string names[] = {
      "\xFF",                        // never valid
      "caf\xE9.txt",                 // Latin-1 name
      "a\xC3",                       // truncated sequence at the end
      "\xC0\xAF",                    // overlong '/'
      "\xED\xA0\x80\xED\xB0\x80",    // surrogates encoded in UTF-8
      "\xF4\x90\x80\x80",            // above U+10FFFF
      "\xF8\x88\x80\x80\x80",        // five-byte form
      "ok \xE2\x82\xAC then \x80\x81", // valid text mixed with stray continuation bytes
  };
  for (const auto& name : names) {
    std::wstring wide = Utf8ToWide(name);
    EXPECT_EQ(WideToUtf8(wide), name) << Hex(name);
    // The escapes are low surrogates, 0xDC80 to 0xDCFF, so two in a row cannot be taken for a pair
    // in UTF-16.
    EXPECT_EQ(WideToUtf8(Utf16LEToWide(WideToUtf16LE(wide))), name) << Hex(name);
  }
}

TEST(TextConversion, EachInvalidByteBecomesItsOwnEscape) {
  EXPECT_EQ(Utf8ToWide("x\xFFy"), std::wstring(L"x") + wchar_t(0xDCFF) + L"y");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), std::wstring() + wchar_t(0xDCC0) + wchar_t(0xDCAF));
  EXPECT_EQ(Hex(WideToUtf16LE(Utf8ToWide("\x80"))), "80DC") << "escapes are single UTF-16 units";
}

TEST(TextConversion, Utf16EdgeCases) {
  EXPECT_EQ(Utf16LEToWide(std::string("A\0B", 3)), L"A") << "an odd trailing byte is ignored";
  // The literal is split because A is a hex digit and would otherwise be read as part of the \xD8
  // escape.
  EXPECT_EQ(Utf16LEToWide(std::string("\x3D\xD8" "A\0", 4)), std::wstring() + wchar_t(0xD83D) + L"A")
      << "a lone high surrogate stays a code point of its own";
}

}  // namespace
