/*
 * Checks the command-line parser and its usage text. Accepted argument lists are judged by the
 * options they set and must print nothing, while rejected ones must make ParseOptions return false
 * and print the usage, in some cases after a message. Both kinds are run in loops with new options
 * and a new output stream each time, so that one case cannot influence the next.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using KeptoraNative::ParseOptions;
using KeptoraNative::StartupOptions;

// What PrintUsage prints, so that the bad-argument test can compare the parser's whole output
// exactly without a second copy of the text.
std::string Usage() {
  std::ostringstream out;
  KeptoraNative::PrintUsage(out);
  return out.str();
}

TEST(CommandLine, TheUsageTextListsEveryPublicOption) {
  std::string usage = Usage();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(usage.rfind("Online Backup Client", 0), 0u);
  const char* expectedTail =
      "Usage: Online Backup [-u username] [-p password]\n"
      "\t[--serverPrefix [Server Prefix]]\n\t[--noStatus]\n\t[--statusCls]\n\t[--verbose]\n"
      "\t[--noLogging]\n\t[--dumpRequests]\n\t[--dumpResponses]\n\t[--dumpCrawler]\n"
      "\t[--dataFolder path-to-data-folder]\n\t[--backupFolder [backup folder(s)]]\n"
      "\t[--caCertPath path|default]\n\t[--daemon]\n";
  // The newline in front pins the option list to the beginning of a line; the check after it pins
  // the list to the end of the text.
  EXPECT_NE(usage.find(std::string("\n") + expectedTail), std::string::npos);
  EXPECT_TRUE(usage.ends_with(expectedTail));
}

TEST(CommandLine, OptionsSetTheirSwitches) {
  struct Case {
    std::vector<std::wstring> args;
    // Lambdas that capture nothing convert to this plain function pointer, so each row can bring
    // its own check.
    bool (*check)(const StartupOptions&);
  };
  // The rows also fix how values are taken: --serverPrefix, --dataFolder and --backupFolder may
  // stand without one, a repeated --backupFolder adds to the list, and -u takes the next argument
  // even when it looks like an option.
  const Case cases[] = {
      {{L"-u", L"ann", L"-p", L"pw"}, [](const StartupOptions& o) { return o.userNameOverride == L"ann" && o.passwordOverride == L"pw"; }},
      {{L"--serverPrefix"}, [](const StartupOptions& o) { return o.serverPrefixOverride == L"nullresettozero"; }},
      {{L"--serverPrefix", L"eu"}, [](const StartupOptions& o) { return o.serverPrefixOverride == L"eu"; }},
      {{L"--backupFolder", L"/a", L"--backupFolder", L"/b"},
       [](const StartupOptions& o) { return o.backupFolders == std::vector<std::wstring>{L"/a", L"/b"}; }},
      {{L"--backupFolder"}, [](const StartupOptions& o) { return o.backupFolders.empty(); }},
      {{L"--dataFolder"}, [](const StartupOptions& o) { return o.dataFolderOverride.empty(); }},
      {{L"--dataFolder", L"/d"}, [](const StartupOptions& o) { return o.dataFolderOverride == L"/d"; }},
      {{L"--caCertPath", L"default"}, [](const StartupOptions& o) { return o.caCertPathOverride == L"default"; }},
      {{L"--noStatus"}, [](const StartupOptions& o) { return o.statusDisplayRequest == 0; }},
      {{L"--statusCls"}, [](const StartupOptions& o) { return o.statusDisplayRequest == 2; }},
      {{L"--noLogging", L"--verbose", L"--daemon"},
       [](const StartupOptions& o) { return !o.loggingEnabled && o.verbose && o.daemon; }},
      {{L"--dumpRequests", L"--dumpResponses", L"--dumpCrawler", L"--veryFast"},
       [](const StartupOptions& o) { return o.dumpRequests && o.dumpResponses && o.dumpCrawler && o.veryFast == 1; }},
      {{L"--custom", L"--verbose", L"--custom"}, [](const StartupOptions& o) { return o.verbose.Get(); }},
      {{L"-u", L"--verbose"}, [](const StartupOptions& o) { return o.userNameOverride == L"--verbose" && !o.verbose; }},
      {{}, [](const StartupOptions& o) { return o.uploadWorkers == 0; }},  // not given: the settings decide
      {{L"--uploadWorkers", L"8"}, [](const StartupOptions& o) { return o.uploadWorkers == 8; }},
      {{L"--uploadWorkers", L"16"}, [](const StartupOptions& o) { return o.uploadWorkers == 16; }},
  };
  for (const auto& c : cases) {
    // Every run begins with a program name and --custom, so the rows hold only what follows them.
    std::vector<std::wstring> args = {L"KeptoraCrawler", L"--custom"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    StartupOptions options;
    std::ostringstream out;
    EXPECT_TRUE(ParseOptions(args, options, out)) << out.str();
    EXPECT_TRUE(c.check(options)) << testing::PrintToString(c.args);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CommandLine, BadArgumentsPrintTheUsage) {
  struct Case {
    std::vector<std::wstring> args;
    std::string before;  // printed ahead of the usage text
  };
  // An unknown option is named ahead of the usage, while one that lacks its value brings the usage
  // alone. Names are case-sensitive, which makes --Verbose unknown although --verbose is accepted.
  const Case cases[] = {
      {{L"-h"}, "Unknown parameter: -h\n\n"},
      {{L"--verbose", L"--Verbose"}, "Unknown parameter: --Verbose\n\n"},
      {{L"-u"}, ""},
      {{L"--verbose", L"-p"}, ""},
      {{L"--caCertPath"}, ""},
      {{L"--uploadWorkers"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> args = {L"KeptoraCrawler", L"--custom"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    StartupOptions options;
    std::ostringstream out;
    EXPECT_FALSE(ParseOptions(args, options, out));
    EXPECT_EQ(out.str(), c.before + Usage()) << testing::PrintToString(c.args);
  }
  // The range is probed just outside both ends (0 and 17), then with a negative number, text,
  // nothing at all, digits followed by a letter, and a number too large for 32 bits.
  for (const wchar_t* workers : {L"0", L"17", L"-1", L"x", L"", L"4x", L"999999999999"}) {
    StartupOptions options;
    std::ostringstream out;
    EXPECT_FALSE(ParseOptions({L"KeptoraCrawler", L"--custom", L"--uploadWorkers", workers}, options, out));
    EXPECT_EQ(out.str(), "--uploadWorkers takes a whole number from 1 to 16\n\n" + Usage());
  }
}

}  // namespace
