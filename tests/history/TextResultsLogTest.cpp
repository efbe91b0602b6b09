// The results file: the lines each event gives, in the order a reader
// needs them.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ResultsNotificationHub.h"
#include "foundation/TextConversion.h"
#include "history/TextResultsLog.h"
#include "tests/support/TempFolder.h"
#include "upload/ResultCodeText.h"

namespace {

using namespace KeptoraNative;
using KeptoraNative::Utility::TextResultsLog;

// Each test gets a folder, a hub and a log of its own. The tests fire events at the hub and judge
// the log only by the text found in its file.
class TextResultsLogTest : public testing::Test {
 protected:
  // The file's lines without their time stamp and thread, title excluded.
  std::vector<std::string> Lines() const {
    // The file is read afresh on each call, so a test can look at it between two events as well as
    // at the end.
    std::istringstream file(dir_.ReadFile("BackupResult.txt"));
    std::vector<std::string> lines;
    // The leading ".*" is greedy, so the split falls at the last " - Thread=N: " of the line, and
    // the group holds the text after it.
    const std::regex frame("^.* - Thread=[0-9]+: (.*)$");
    std::smatch match;
    for (std::string line; std::getline(file, line);) {
      // A line that does not match leaves no group to read, hence the `continue`. ADD_FAILURE does
      // not stop the loop, so the remaining lines are still collected and compared.
      if (!std::regex_match(line, match, frame)) {
        ADD_FAILURE() << "an unframed line: " << line;
        continue;
      }
      // The title is recognised by its text alone, so an event that logged exactly these words
      // would be dropped as well.
      if (match[1] != "Backup result log") lines.push_back(match[1]);
    }
    return lines;
  }
  // The expected wording comes from ResultCodeText itself. The tests therefore check where a
  // result stands in the line and not how it is worded.
  static std::string Text(int32_t code, int32_t level) {
    return Ostrel::Text::WideToUtf8(Model::ResultCodeText(code, level));
  }

  KeptoraTest::TempFolder dir_;
  ResultsNotificationHub hub_;
  // Declared last because it is built from hub_ and dir_, and so also destroyed before them.
  TextResultsLog log_{hub_, dir_.WideChild("BackupResult.txt"), true};
};

Model::EventLog Started(const std::wstring& path) {
  Model::EventLog record;
  // "/home/u/a.txt" gives "a.txt". Without a slash, rfind returns npos, adding 1 wraps to 0, and
  // the whole path is the name.
  record.fileName = path.substr(path.rfind(L'/') + 1);
  record.filePath = path;
  record.actionText = L"Transferring...";
  record.fileSize = 10;
  return record;
}

TEST_F(TextResultsLogTest, AFileGivesItsStartLineThenItsOutcome) {
  hub_.fileResult.Fire(Started(L"/home/u/a.txt"));
  EXPECT_TRUE(Lines().empty()) << "the start line waits for the next event";
  hub_.fileEvent.Fire(std::wstring(L"/home/u/a.txt"), Model::Uploaded, Model::ErrorLevelOrdinary);
  hub_.fileResult.Fire(Started(L"/home/u/b é.txt"));
  // Fired while the start line of "b é.txt" is still waiting: that line must come out ahead of
  // "Suspending...", or the file would keep events in another order than they happened.
  hub_.message.Fire(std::wstring(L"Suspending..."));
  hub_.fileEvent.Fire(std::wstring(L"/home/u/b é.txt"), Model::NetworkDown, Model::ErrorLevelNetworkDown);
  // The path is the first argument and the text the second, but the line puts the text first:
  // "Manual upload: /home/u/c".
  hub_.fileMessage.Fire(std::wstring(L"/home/u/c"), std::wstring(L"Manual upload"));
  hub_.backupComplete.Fire();

  const std::string started = "[" + Text(Model::Transferring, 0) + "]";
  const std::vector<std::string> expected = {
      "/home/u/a.txt: Transferring... " + started,
      "/home/u/a.txt: ->[" + Text(Model::Uploaded, 0) + "]",
      "/home/u/b é.txt: Transferring... " + started,
      "Suspending...",
      "/home/u/b é.txt: ->[" + Text(Model::NetworkDown, Model::ErrorLevelNetworkDown) + "]",
      "Manual upload: /home/u/c",
      "BackupComplete",
  };
  EXPECT_EQ(Lines(), expected);
}

// An outcome never lands on another file's line, and one with no start
// line waiting is still written.
TEST_F(TextResultsLogTest, AnOutcomeOfAnotherFileIsALineOfItsOwn) {
  hub_.fileEvent.Fire(std::wstring(L"/x"), Model::FileNotFound, Model::ErrorLevelPermanent);
  hub_.fileResult.Fire(Started(L"/a"));
  // The start line of /a is still held here, so it has to be written before the outcome of /b. The
  // later outcome of /a then finds nothing waiting and does not repeat the start: four events give
  // four lines.
  hub_.fileEvent.Fire(std::wstring(L"/b"), Model::Skipped, Model::ErrorLevelOrdinary);
  hub_.fileEvent.Fire(std::wstring(L"/a"), Model::Uploaded, Model::ErrorLevelOrdinary);
  const std::vector<std::string> expected = {
      "/x: ->[" + Text(Model::FileNotFound, Model::ErrorLevelPermanent) + "]",
      "/a: Transferring... [" + Text(Model::Transferring, 0) + "]",
      "/b: ->[" + Text(Model::Skipped, 0) + "]",
      "/a: ->[" + Text(Model::Uploaded, 0) + "]",
  };
  EXPECT_EQ(Lines(), expected);
}

}  // namespace
