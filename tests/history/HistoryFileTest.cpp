// The history file: its archive form, its round trip, and damaged or
// hostile files, which never change the history in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "history/BackupHistory.h"
#include "history/HistoryFile.h"
#include "tests/history/HistoryFixtures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;
using Ostrel::Text::WideToUtf8;

// Seeds run from 0 to count - 1, so two calls with the same count give equal records in separate
// cycle objects.
std::vector<std::shared_ptr<BackupCycle>> SampleCycles(int count) {
  std::vector<std::shared_ptr<BackupCycle>> cycles;
  for (int seed = 0; seed < count; ++seed) cycles.push_back(std::make_shared<BackupCycle>(KeptoraTest::SampleRecord(seed)));
  return cycles;
}

// Copies the records out so that two lists are compared by content; comparing the shared pointers
// would only tell whether they are the same objects.
std::vector<BackupCycleRecord> Records(const std::vector<std::shared_ptr<BackupCycle>>& cycles) {
  std::vector<BackupCycleRecord> records;
  for (const auto& cycle : cycles) records.push_back(cycle->Record());
  return records;
}

// The element names of archive text, opening tags only, in order.
std::vector<std::string> ElementNames(const std::string& text) {
  std::vector<std::string> names;
  // A letter or underscore must follow the opening bracket, which leaves out closing tags, the XML
  // declaration and the DOCTYPE line.
  const std::regex tag("<([A-Za-z_][A-Za-z0-9_]*)[ >]");
  for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

TEST(HistoryArchive, HasTheSpecifiedElementsAttributesAndEnd) {
  const std::string text = WideToUtf8(HistoryArchiveText(SampleCycles(1)));
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                               "<!DOCTYPE boost_serialization>\n"
                               "<boost_serialization signature=\"serialization::archive\" version=\""))
      << text;
  // The list and the cycles are tracked; nothing else is; all version 0.
  EXPECT_NE(text.find("<BackupLogSerialize class_id=\"0\" tracking_level=\"1\" version=\"0\" object_id=\"_0\">"),
            std::string::npos);
  // Object ids count the tracked objects in the order they are written: the list is _0 and its
  // first cycle _1.
  EXPECT_NE(text.find("<item class_id=\"1\" tracking_level=\"1\" version=\"0\" object_id=\"_1\">"), std::string::npos);
  EXPECT_NE(text.find("<StatisticsAtCompletion class_id=\"3\" tracking_level=\"0\" version=\"0\">"),
            std::string::npos);
  // The text stops at the end of the list, so the boost_serialization element opened at the top
  // stays open. Readers have to accept that, and also a text in which it is closed.
  EXPECT_TRUE(text.ends_with("\n</BackupLogSerialize>\n")) << "no closing line of the archive";
  EXPECT_EQ(text.find("</boost_serialization>"), std::string::npos);

  // Each time holds a nested timeRaw, and each list begins with count and item_version. The sample
  // with seed 0 has two backup folders, one excluded folder and two failures, which is why item
  // appears that often.
  const std::vector<std::string> expected = {
      "boost_serialization", "BackupLogSerialize", "count", "item_version", "item",
      "timeBegun", "timeRaw", "TimeCompleted", "timeRaw", "Status",
      "StatisticsAtCompletion", "dateBackupSessionStart", "timeRaw", "dateCrawlingLastFinished", "timeRaw",
      "dateCrawlingLastStarted", "timeRaw", "dateBackupStopped", "timeRaw", "numSegmentsPhysicallySent",
      "numSegmentsAlreadyHaveit", "numFilesAlreadyHaveit", "numFilesActuallyTransferred", "numFilesFailed",
      "numFilesSuccess", "numSegmentsFailed", "numFilesTransferredAtBeginningOfSession",
      "RunningStatisticsAtCompletion", "numFilesBackedUp", "numFilesEverBackedUp", "numFiles",
      "currentBytesPerSecIntraTransfer", "currentBytesPerSec", "timeToFinishString", "backupFolders", "count",
      "item_version", "item", "item", "excludeFolders", "count", "item_version", "item", "bytesBackedUp",
      "bytesToBackup", "ReportedFailures", "count", "item_version",
      "item", "filename", "fileSize", "lastFailedAttempt", "timeRaw", "numOfFailures", "resultCode",
      "item", "filename", "fileSize", "lastFailedAttempt", "timeRaw", "numOfFailures", "resultCode"};
  EXPECT_EQ(ElementNames(text), expected);
}

TEST(HistoryArchive, ReadsBackTheSameCyclesAndWritesTheSameText) {
  const auto cycles = SampleCycles(5);
  const std::wstring text = HistoryArchiveText(cycles);
  const auto back = CyclesFromArchiveText(text);
  EXPECT_EQ(Records(back), Records(cycles));
  // Writing the loaded cycles again also checks what the records do not show, such as the ids and
  // their order.
  EXPECT_EQ(HistoryArchiveText(back), text);
  EXPECT_EQ(Records(CyclesFromArchiveText(text + L"</boost_serialization>\n")), Records(cycles))
      << "a file with the archive's closing line loads too";
}

// The history file as the engine's format states it: archive version 3,
// which today's archive library reads as an older form of its own (its
// lists carry no item version).
TEST(HistoryArchive, ReadsAFileOfArchiveVersionThree) {
  const auto cycles = SampleCycles(3);
  std::wstring text = HistoryArchiveText(cycles);
  // The pattern takes whatever version number the library wrote, so the test does not depend on
  // the library's own archive version.
  text = std::regex_replace(text, std::wregex(L"signature=\"serialization::archive\" version=\"[0-9]+\""),
                            L"signature=\"serialization::archive\" version=\"3\"");
  text = std::regex_replace(text, std::wregex(L"<item_version>0</item_version>\n?"), L"");
  // The replacement above removes item versions of 0 only, so this makes sure that none with
  // another value is left in the text.
  ASSERT_EQ(text.find(L"item_version"), std::wstring::npos);
  EXPECT_EQ(Records(CyclesFromArchiveText(text)), Records(cycles));
}

// Texts no engine writes: each is refused with a reason, and nothing it
// made is kept (the address sanitizer build checks for leaks).
TEST(HistoryArchive, RefusesHostileTexts) {
  const std::wstring good = HistoryArchiveText(SampleCycles(2));
  // The second cycle refers to class 1, which the first cycle introduced, and is object _2 after
  // the list and the first cycle. Several cases below cut the text at this tag and put another
  // item in its place.
  const std::wstring secondItem = L"<item class_id_reference=\"1\" object_id=\"_2\">";
  ASSERT_NE(good.find(secondItem), std::wstring::npos);
  // Changes the first match only. If the text is not found, replace throws std::out_of_range, so a
  // pattern that no longer fits the archive fails the test instead of passing the good text on.
  auto replaced = [&good](const std::wstring& from, const std::wstring& to) {
    std::wstring text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Closes the list again after a cut, so that those cases are refused for their odd item and not
  // for a missing end.
  const std::wstring tail = L"</BackupLogSerialize>\n";
  struct Case {
    const char* what;
    std::wstring text;
  };
  // The cases cover broken structure, wrong ids and references, and values that do not fit. For
  // example, 99999999999999999999 is beyond the largest unsigned 64-bit number, about 1.8 times 10
  // to the 19th, and a count of 2000000000 is claimed by a text with two cycles.
  const Case cases[] = {
      {"empty", L""},
      {"not XML", L"backup log"},
      {"a cycle named twice",
       good.substr(0, good.find(secondItem)) + L"<item class_id_reference=\"1\" object_id_reference=\"_1\"></item>\n" +
           tail},
      {"the list named as a cycle",
       good.substr(0, good.find(secondItem)) + L"<item class_id_reference=\"0\" object_id_reference=\"_0\"></item>\n" +
           tail},
      {"no cycle", good.substr(0, good.find(secondItem)) + L"<item class_id=\"-1\"></item>\n" + tail},
      {"an item of a plain object's class",
       good.substr(0, good.find(secondItem)) + L"<item class_id_reference=\"3\" object_id=\"_2\"></item>\n" + tail},
      {"a class id used again", replaced(L"class_id=\"3\"", L"class_id=\"2\"")},
      {"the list without its ids", replaced(L"<BackupLogSerialize class_id=\"0\"", L"<BackupLogSerialize x=\"0\"")},
      {"an unknown status", replaced(L"<Status>1</Status>", L"<Status>7</Status>")},
      {"more items than the text holds", replaced(L"<count>2</count>", L"<count>2000000000</count>")},
      {"cut in the second cycle", good.substr(0, good.find(secondItem) + secondItem.size() + 40)},
      {"a number out of range", replaced(L"<fileSize>4096</fileSize>", L"<fileSize>99999999999999999999</fileSize>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The type matters as much as the refusal: an exception of the archive library that got
    // through unchanged would fail here too.
    EXPECT_THROW(CyclesFromArchiveText(c.text), OstrelException);
  }
}

// One cycle as the user interface is sent it.
TEST(CycleArchive, IsTheCycleUnderItsOwnRootAndReadsBack) {
  const BackupCycle cycle(KeptoraTest::SampleRecord(3));
  const std::wstring text = CycleArchiveText(cycle);
  const std::string narrow = WideToUtf8(text);
  // The cycle is the root object here and so takes class 0 and object _0, which belong to the list
  // in a history file.
  EXPECT_NE(narrow.find("<ABackupCycle class_id=\"0\" tracking_level=\"1\" version=\"0\" object_id=\"_0\">"),
            std::string::npos)
      << narrow;
  EXPECT_TRUE(narrow.ends_with("\n</ABackupCycle>\n"));
  EXPECT_EQ(CycleFromArchiveText(text), cycle.Record());
  EXPECT_EQ(CycleFromArchiveText(text + L"</boost_serialization>\n"), cycle.Record());

  // A complete and valid history is among the texts to refuse, because its root is the list and
  // not a single cycle.
  const std::wstring history = HistoryArchiveText(SampleCycles(1));
  for (const std::wstring& hostile :
       {std::wstring(), history, text.substr(0, text.size() / 2),
        std::wstring(text).replace(text.find(L"object_id=\"_0\""), 15, L"object_id_reference=\"_0\"")}) {
    EXPECT_THROW(CycleFromArchiveText(hostile), OstrelException);
  }
}

class HistoryFileTest : public testing::Test {
 protected:
  // The folder is made beforehand because the tests save to and list data inside the temporary
  // folder.
  HistoryFileTest() { std::filesystem::create_directories(dir_.Child("data")); }

  std::string File() const { return dir_.ReadFile("data/backupResultsLogNative.dat"); }
  std::wstring Path() const { return dir_.WideChild("data/backupResultsLogNative.dat"); }
  // Lists whatever is in the data folder, so that a file left over from a failed save shows up
  // beside the history file.
  std::vector<std::string> DataFolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Child("data"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  KeptoraTest::TempFolder dir_;
  KeptoraTest::FaultInjectingFileSystem fileSystem_;
  BackupHistory history_{false};
};

TEST_F(HistoryFileTest, IsTheArchiveTextInUtf16WithoutMarkOrTerminator) {
  history_.Adopt(SampleCycles(3));
  SaveHistoryFile(history_, Path(), fileSystem_);
  // Comparing all the bytes rules out a byte order mark at the start and a zero unit at the end,
  // since the converted text has neither.
  EXPECT_EQ(File(), Ostrel::Text::WideToUtf16LE(HistoryArchiveText(history_.Cycles())));
  // Masked to the permission bits, the mode must be exactly read and write for the owner, with
  // nothing for the group or others.
  EXPECT_EQ(std::filesystem::status(dir_.Child("data/backupResultsLogNative.dat")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Loads into a second history, so the records compared below can only have come from the file.
  BackupHistory loaded(false);
  LoadHistoryFile(loaded, Path(), fileSystem_);
  EXPECT_EQ(Records(loaded.Cycles()), Records(history_.Cycles()));
}

TEST_F(HistoryFileTest, AFailedSaveLeavesTheOldFileAndNoOther) {
  history_.Adopt(SampleCycles(1));
  SaveHistoryFile(history_, Path(), fileSystem_);
  const std::string old = File();
  // Makes the history differ from the saved file; otherwise a save that did overwrite it could go
  // unnoticed.
  history_.StartNewCycle();
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault);
    // The first pass makes the rename fail with space unlimited, which is what -1 stands for. The
    // second lets the rename work but leaves room for only 100 bytes, so the save fails while
    // writing.
    fileSystem_.renameFails = fault == 0;
    fileSystem_.spaceLeft = fault == 1 ? 100 : -1;
    try {
      SaveHistoryFile(history_, Path(), fileSystem_);
      ADD_FAILURE() << "the save reported success";
    } catch (const OstrelException& e) {
      EXPECT_TRUE(e.Message().starts_with(L"Error serializing backupLog\n")) << WideToUtf8(e.Message());
    }
    EXPECT_EQ(File(), old);
    // A single name means that neither fault leaves a partly written or unrenamed file behind.
    EXPECT_EQ(DataFolderNames(), std::vector<std::string>{"backupResultsLogNative.dat"});
  }
}

TEST_F(HistoryFileTest, AMissingOrDamagedFileLeavesTheHistoryAsItWas) {
  // The pointer is kept so that the last check can tell the untouched cycle from a new one with
  // equal contents.
  const std::shared_ptr<BackupCycle> fresh = history_.GetCycle(0);
  EXPECT_THROW(LoadHistoryFile(history_, Path(), fileSystem_), OstrelException);
  dir_.WriteFile("data/backupResultsLogNative.dat", "\xff\xfe<not an archive>");
  EXPECT_THROW(LoadHistoryFile(history_, Path(), fileSystem_), OstrelException);
  EXPECT_EQ(history_.Count(), 1);
  EXPECT_EQ(history_.GetCycle(0), fresh);
}

// Every prefix of a real file, at every byte: each either loads whole or
// fails and changes nothing.
TEST_F(HistoryFileTest, EveryPrefixLoadsWholeOrNotAtAll) {
  history_.Adopt(SampleCycles(1));
  SaveHistoryFile(history_, Path(), fileSystem_);
  const std::string whole = File();
  // This is a byte offset, because both the file and the searched tag are UTF-16LE with two bytes
  // for each of these characters.
  const size_t rootEnd = whole.find(Ostrel::Text::WideToUtf16LE(L"</BackupLogSerialize>"));
  ASSERT_NE(rootEnd, std::string::npos);
  // The reader adds a zero byte, which completes a last unit cut in half.
  const size_t complete = rootEnd + 2 * std::wstring(L"</BackupLogSerialize>").size() - 1;
  // The upper bound is included, so the last round reads the whole file and has to succeed.
  for (size_t length = 0; length <= whole.size(); ++length) {
    dir_.WriteFile("data/backupResultsLogNative.dat", whole.substr(0, length));
    // A new history for each prefix keeps the cycles loaded by one round from hiding a failure in
    // the next.
    BackupHistory loaded(false);
    const std::shared_ptr<BackupCycle> fresh = loaded.GetCycle(0);
    bool failed = false;
    try {
      LoadHistoryFile(loaded, Path(), fileSystem_);
    } catch (const OstrelException&) {
      failed = true;
    }
    // The closing tag has 21 characters, or 42 bytes, so loading works from rootEnd + 41 bytes on.
    // At that length only the zero high byte of the last bracket is missing, and the reader
    // supplies it; one byte less loses the bracket itself.
    ASSERT_EQ(failed, length < complete) << "prefix of " << length << " bytes";
    if (failed) {
      ASSERT_EQ(loaded.Count(), 1);
      ASSERT_EQ(loaded.GetCycle(0), fresh);
    } else {
      ASSERT_EQ(Records(loaded.Cycles()), Records(history_.Cycles()));
    }
  }
}

}  // namespace
