// What keptoractl writes: times, durations and JSON a script can parse.
#include "tools/keptoractl/Text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/DateTime.h"
#include "tools/keptoractl/Help.h"

namespace {

using namespace Keptoractl;
using KeptoraNative::Utility::DateTime;

TEST(KeptoractlText, TimesAreUtcCalendarDates) {
  struct Case {
    int64_t unixSeconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},  // a leap day of a century year
      {1797379199, "2026-12-15 23:59:59 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeText(DateTime::FromUnix(c.unixSeconds).Raw()), c.text);
  EXPECT_EQ(TimeText(0), "never");
  // In JSON: ISO 8601 in UTC, and null for never.
  EXPECT_EQ(JsonTime(DateTime::FromUnix(1797379199).Raw()), "\"2026-12-15T23:59:59Z\"");
  EXPECT_EQ(JsonTime(0), "null");
}

TEST(KeptoractlText, Durations) {
  EXPECT_EQ(DurationText(-1), "unknown");
  EXPECT_EQ(DurationText(0), "0 s");
  EXPECT_EQ(DurationText(184), "3 min 04 s");
  EXPECT_EQ(DurationText(3720), "1 h 02 min");
}

TEST(KeptoractlText, JsonEscapesWhatAParserNeeds) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(JsonString("Été"), "\"Été\"");
  // A name that is no UTF-8 stays whole and the document valid: each stray
  // byte as U+DC00 plus the byte; overlong forms and encoded surrogates are
  // stray bytes too.
  EXPECT_EQ(JsonString("raw-\xff-\xc3"), "\"raw-\\udcff-\\udcc3\"");
  EXPECT_EQ(JsonString("\xc0\xaf\xed\xa0\x80\xf0\x9f\x98\x80"), "\"\\udcc0\\udcaf\\udced\\udca0\\udc80\xf0\x9f\x98\x80\"");
  EXPECT_EQ(JsonObject().Add("rate", std::nan("")).Add("inf", 1.0 / 0.0).Text(), "{\"rate\":null,\"inf\":null}");
  EXPECT_EQ(JsonObject().Add("n", int64_t{-3}).Add("b", true).Add("s", "x").AddRaw("a", JsonArray({"1", "2"})).Text(),
            "{\"n\":-3,\"b\":true,\"s\":\"x\",\"a\":[1,2]}");
}

// A name shown on a terminal cannot steer it: escapes, colours, a carriage
// return that would hide what came before, an 8-bit CSI from a stray byte.
TEST(KeptoractlText, NamesOnATerminalShowTheirControlCharacters) {
  EXPECT_EQ(Shown(L"/home/ana/Été plan.txt"), "/home/ana/Été plan.txt");
  EXPECT_EQ(Shown(L"a\x1b[31mred\rb\nc\td\\e\x7f"), "a\\x1B[31mred\\x0Db\\nc\\td\\\\e\\x7F");
  EXPECT_EQ(Shown(L"csi\x9b" + std::wstring(1, static_cast<wchar_t>(0xDC9B)) + L"2J"), "csi\\x9B\\x9B2J");
}

TEST(KeptoractlText, EveryCommandHasItsHelpInTheManual) {
  const std::string manual = ProgramHelp();
  for (const char* command : {"status", "watch", "history", "info", "suspend", "resume", "restart",
                              "restart-engine", "recrawl", "skip", "upload", "lower", "log-mode", "quit",
                              "config"}) {
    ASSERT_TRUE(CommandHelp(command)) << command;
    EXPECT_NE(manual.find(std::string("    ") + command), std::string::npos) << command;
  }
  EXPECT_FALSE(CommandHelp("frobnicate"));
}

}  // namespace
