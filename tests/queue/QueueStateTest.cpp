// The queue state files: their bytes, their round trip, what a load keeps
// of what is in memory, and damaged files, which never change the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "foundation/DurableReplace.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "queue/NativeBackupQueueContainerTree.h"
#include "queue/QueueStateFiles.h"
#include "queue/QueueStateFormat.h"
#include "tests/queue/RealQueue.h"
#include "tests/queue/WorkList.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Utility::DateTime;

// Serializes the tree into a string. The sink appends, so the result is the same however many
// pieces the writer hands over.
std::string Saved(NativeBackupQueueContainerTree& tree) {
  std::string bytes;
  StateWriter writer([&bytes](const char* data, size_t length) { bytes.append(data, length); }, 7);
  tree.SaveTo(writer);
  return bytes;
}

// Lets an exception from LoadFrom pass through, so a test that expects a good load fails if the
// bytes are refused.
void Load(NativeBackupQueueContainerTree& tree, const std::string& bytes) {
  StateReader reader(bytes);
  tree.LoadFrom(reader);
}

// Gives the text of the exception a load throws, or an empty string when it succeeds. Comparing
// with a non-empty text therefore also proves that the load threw. Exceptions of other types are
// not caught and fail the test.
std::string LoadError(NativeBackupQueueContainerTree& tree, const std::string& bytes) {
  try {
    Load(tree, bytes);
  } catch (const OstrelException& e) {
    return Ostrel::Text::WideToUtf8(e.Message());
  }
  return "";
}

// Sets only the path, priority and size; the other fields keep their defaults, so two records made
// from equal arguments are equal.
FileQueueInfo Record(const std::wstring& path, float priority, int64_t size) {
  FileQueueInfo info;
  info.path = path;
  info.priority = priority;
  info.size = size;
  return info;
}

// A tree of some shape: folders crawled and not, files with full records,
// names beyond ASCII and an undecodable byte.
void Fill(NativeBackupQueueContainerTree& tree) {
  FileQueueInfo full = Record(L"/home/ana/Été/résumé.doc", 1013.5f, 4096);
  full.checksum = L"0123456789ABCDEF0123456789ABCDEF01234567";
  // The three times lie one unit apart, so a mix-up of two fields or a rounding on the way through
  // the file gives a different value.
  full.lastWriteTime = DateTime(134000000000000000);
  full.lastFailureTime = DateTime(134000000000000001);
  full.lastBackupTime = DateTime(134000000000000002);
  // The other two records keep their default result fields, so this is the one behind the
  // FailedCount of 1 expected after a load.
  full.lastResult = 6;
  full.resultStreak = 3;
  full.flags = FileQueueInfo::kUploadWithoutAsking;
  tree.Put(full);
  // The escape ends at the dot. A name going on with a hex digit there would be swallowed into the
  // same character.
  tree.Put(Record(L"/home/ana/raw-\xDCE9.bin", 12.0f, 1));
  tree.Put(Record(L"/home/bo/a.txt", 1002.0f, 10));
  // One folder stays due and the other is marked crawled, so the round trip has to bring back both
  // states.
  tree.AddDirectories({L"/home/ana/Projects", L"/home/bo/Music"}, false, false);
  tree.MarkCrawled(L"/home/bo/Music");
}

// Copies the records in the order the tree visits them. Comparing two such lists checks that order
// as well as the contents.
std::vector<FileQueueInfo> Records(NativeBackupQueueContainerTree& tree) {
  std::vector<FileQueueInfo> records;
  tree.ForEachRecord([&](const FileQueueInfo& info) { records.push_back(info); });
  return records;
}

TEST(QueueStateForm, AnEmptyQueueAndOneRecordTakeTheirBytes) {
  NativeBackupQueueContainerTree tree;
  const std::string empty = Saved(tree);
  // The root is a tag, four zero bytes, a four-byte name length, the name in two-byte units, a
  // mark and a four-byte child count: 1 + 4 + 4 + 2 + 1 + 4 = 16. The length counts the closing
  // zero unit, so an empty name has length 1. The explicit 16 is needed because the string would
  // otherwise end at its first zero byte.
  EXPECT_EQ(empty, std::string("d\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0", 16));

  NativeBackupQueueContainerTree one;
  one.Put(Record(L"a.txt", 0, 0));
  const std::string bytes = Saved(one);
  // The root (11 + mark + count), the node (1 + 4 + 4 + 10 + 2), its record (56).
  ASSERT_EQ(bytes.size(), 16u + 21u + 56u);
  // The name "a.txt" has five characters and a closing zero, hence length 6 and 12 bytes of name.
  // A file node carries no mark or child count; its record follows directly, at offset 16 + 21 =
  // 37.
  EXPECT_EQ(bytes.substr(16, 21), std::string("c\0\0\0\0\6\0\0\0a\0.\0t\0x\0t\0\0\0", 21));
  EXPECT_EQ(bytes.substr(37, 5), std::string("e\0\0\0\0", 5));
}

TEST(QueueStateForm, SavedLoadedAndSavedAgainGivesTheSameBytes) {
  NativeBackupQueueContainerTree tree;
  Fill(tree);
  const std::string first = Saved(tree);
  NativeBackupQueueContainerTree loaded;
  Load(loaded, first);
  // Equal bytes alone could hide a field that is never written, so the records, the totals and the
  // work list are compared as well.
  EXPECT_EQ(Saved(loaded), first);
  EXPECT_EQ(Records(loaded), Records(tree));
  EXPECT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.TotalBytes(), 4096 + 1 + 10);
  EXPECT_EQ(loaded.FailedCount(), 1);
  // Draining marks folders as crawled and so changes both trees, which is why it comes last.
  EXPECT_EQ(KeptoraTest::DrainDirectories(loaded), KeptoraTest::DrainDirectories(tree))
      << "the work list comes back, crawled marks and all";
}

TEST(QueueStateForm, WhatIsInMemoryWinsOverTheFile) {
  NativeBackupQueueContainerTree saved;
  Fill(saved);
  const std::string bytes = Saved(saved);
  NativeBackupQueueContainerTree tree;
  // The same path is in the file with size 10. The load has to keep 777 and must not count the
  // file twice.
  tree.Put(Record(L"/home/bo/a.txt", 5.0f, 777));
  tree.Put(Record(L"/home/cy/new.txt", 7.0f, 1));
  // Music is still due in memory but marked crawled in the file, while Docs is unknown to the
  // file. The two show how the work lists are merged.
  tree.AddDirectories({L"/home/bo/Music", L"/home/cy/Docs"}, false, false);
  Load(tree, bytes);
  FileQueueInfo info;
  ASSERT_TRUE(tree.Get(L"/home/bo/a.txt", &info));
  EXPECT_EQ(info.size, 777);
  EXPECT_TRUE(tree.Get(L"/home/cy/new.txt", &info));
  EXPECT_TRUE(tree.Get(L"/home/ana/Été/résumé.doc", &info));
  // Three records come from the file and new.txt from memory, with a.txt shared: 4 in all. The
  // bytes are 4096 + 1 from the file and 777 + 1 from memory.
  EXPECT_EQ(tree.Count(), 4);
  EXPECT_EQ(tree.TotalBytes(), 4096 + 1 + 777 + 1);
  const std::vector<std::wstring> work = KeptoraTest::DrainDirectories(tree);
  EXPECT_NE(std::find(work.begin(), work.end(), L"/home/ana/Projects"), work.end()) << "from the file";
  EXPECT_NE(std::find(work.begin(), work.end(), L"/home/cy/Docs"), work.end()) << "only in memory: enumerated";
  EXPECT_EQ(std::find(work.begin(), work.end(), L"/home/bo/Music"), work.end()) << "the file's mark stands";
}

// Damage of every kind fails the load with its text and leaves the tree as
// it was; so does every cut of a real file.
TEST(QueueStateForm, DamagedFilesLeaveTheTreeAsItWas) {
  NativeBackupQueueContainerTree source;
  Fill(source);
  const std::string good = Saved(source);
  NativeBackupQueueContainerTree one;
  one.Put(Record(L"a.txt", 0, 0));
  // The record's tag is at offset 37, after the 16 bytes of the root and the 21 of the node. The
  // case with a record tag of 0 overwrites just that byte.
  const std::string oneRecord = Saved(one);
  std::string hugeCount = std::string("d\0\0\0\0\1\0\0\0\0\0\0\0", 13) + std::string("\xff\xff\xff\x7f", 4);
  std::string hugeName = std::string("d\0\0\0\0\1\0\0\0\0\0\0\0\1\0\0\0", 17) + "c\0\0\0\0" + "\xff\xff\xff\x7f";
  std::string slash = std::string("d\0\0\0\0\1\0\0\0\0\0\0\0\1\0\0\0", 17) + std::string("d\0\0\0\0\2\0\0\0/\0\0\0\0\1\0\0\0", 19) +
                      std::string("c\0\0\0\0\4\0\0\0a\0/\0b\0\0\0", 17);
  std::string twice = std::string("d\0\0\0\0\1\0\0\0\0\0\0\0\2\0\0\0", 17) + std::string("d\0\0\0\0\2\0\0\0/\0\0\0\0\0\0\0\0", 19) +
                      std::string("d\0\0\0\0\2\0\0\0/\0\0\0\0\0\0\0\0", 19);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"a node tag of 0", std::string("\0\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0", 16),
       "Error deserializing stream. Invalid class ID"},
      {"a record tag of 0", oneRecord.substr(0, 37) + std::string(1, '\0') + oneRecord.substr(38),
       "Error deserializing stream. Invalid class ID"},
      {"a child count beyond the file", hugeCount, "Error reading data"},
      {"a name beyond the file", hugeName, "Error reading data"},
      {"a name with a separator below the first", slash, "Error reading data"},
      {"two children of one name", twice, "Error reading data"},
      {"bytes after the tree", good + "x", "Error reading data"},
      {"nothing", "", "Error reading data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeBackupQueueContainerTree tree;
    // A record already in memory shows whether a failed load touched the tree. Both the count and
    // the byte total are checked, since either could drift without the other.
    tree.Put(Record(L"/kept/file.txt", 3.0f, 5));
    EXPECT_EQ(LoadError(tree, c.bytes), c.error);
    EXPECT_EQ(tree.Count(), 1);
    EXPECT_EQ(tree.TotalBytes(), 5);
  }
  // Tries each length from 0 to one byte short of the whole file. The tree is new each time, so an
  // earlier cut cannot affect a later one.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    NativeBackupQueueContainerTree tree;
    tree.Put(Record(L"/kept/file.txt", 3.0f, 5));
    EXPECT_FALSE(LoadError(tree, good.substr(0, cut)).empty()) << cut;
    // An assertion rather than an expectation, so the loop stops at the first cut that changes the
    // tree.
    ASSERT_EQ(Records(tree).size(), 1u) << cut;
  }
}

// Real state files in a temporary folder, with a file system that can be told to fail. The member
// order matters: queue_ is built from dir_ and timers_, and files_ from fileSystem_ and the log in
// queue_, so each must be declared after what it uses.
class QueueStateFilesTest : public testing::Test {
 protected:
  QueueStateFilesTest() { std::filesystem::create_directories(dir_.Child("data")); }

  // Folder and Path name the same engine folder, the first as the wide string given to the code
  // under test, the second as the narrow one the tests use to look at the disk.
  std::wstring Folder() const { return dir_.WideChild("engine"); }
  std::string Path(const std::string& name) const { return dir_.Child("engine/" + name); }

  KeptoraTest::TempFolder dir_;
  Ostrel::Threading::ManualTimerScheduler timers_;
  KeptoraTest::RealQueue queue_{dir_, timers_};
  KeptoraTest::FaultInjectingFileSystem fileSystem_;
  Model::QueueStateFiles files_{fileSystem_, [this] { return Folder(); }, queue_.log};
  std::wstring failure_;
};

// Both files found and read: nothing to rebuild. Fewer, or one that cannot
// be read: the queues are rebuilt by crawling.
TEST_F(QueueStateFilesTest, AStartRebuildsUnlessBothFilesLoad) {
  std::filesystem::create_directories(dir_.Child("engine"));
  queue_.manager.pending()->tree.Put(Record(L"/x/a.txt", 1, 1));
  queue_.manager.done()->tree.Put(Record(L"/x/b.txt", 1, 2));
  files_.SaveState(queue_.manager, &failure_);
  // Each arrange step runs between a fresh save and the load, so it describes the disk as a start
  // would find it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool rebuilds;
  };
  const Case cases[] = {
      {"both files", [] {}, false},
      {"only the done set", [&] { std::filesystem::remove(Path("backupState_20.2.dat")); }, true},
      {"the old name of the pending queue", [&] {
         std::filesystem::rename(Path("backupState_20.2.dat"), Path("backupState_20.dat"));
       }, false},
      {"a damaged pending queue", [&] { dir_.WriteFile("engine/backupState_20.2.dat", "x"); }, true},
  };
  dir_.WriteFile("engine/keptora-save-Ab12Cd", "a save that never finished");
  dir_.WriteFile("engine/database.txt", "not ours to remove");
  dir_.WriteFile("engine/datAb12Cd", "not ours either, though shaped like an older engine's save");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving again undoes what the previous case did to the two files.
    files_.SaveState(queue_.manager, &failure_);
    // The rename case leaves a file under the old name, which the damaged case after it must not
    // find. Removing a file that does not exist is no error here.
    std::filesystem::remove(Path("backupState_20.dat"));
    c.arrange();
    // LoadState raises this flag to ask for a rebuild, so it has to be lowered before each load or
    // one case would answer for the next.
    queue_.configuration.foldersChangedFromCommandline = false;
    files_.LoadState(queue_.manager);
    EXPECT_EQ(queue_.configuration.foldersChangedFromCommandline, c.rebuilds);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("keptora-save-Ab12Cd"))) << "a cut save's file is removed at start";
  EXPECT_TRUE(std::filesystem::exists(Path("database.txt")));
  EXPECT_TRUE(std::filesystem::exists(Path("datAb12Cd")));
}

// A save that cannot finish leaves the file that was there, and no
// half-written file beside it.
TEST_F(QueueStateFilesTest, AFailedSaveKeepsTheOldFile) {
  std::filesystem::create_directories(dir_.Child("engine"));
  NativeBackupQueueContainerTree tree;
  tree.Put(Record(L"/x/a.txt", 1, 1));
  // SaveQueue gets the bare name and adds ".2.dat" itself, as the path read on the next line
  // shows.
  ASSERT_TRUE(files_.SaveQueue(tree, L"backupState_20", &failure_));
  const std::string before = KeptoraTest::ReadWhole(Path("backupState_20.2.dat"));
  // With 56 bytes to a record, 2000 of them take at least 112,000 bytes, so a limit of 1000 stops
  // the save partway through.
  for (int i = 0; i < 2000; ++i) tree.Put(Record(L"/x/f" + std::to_wstring(i) + L".txt", 1, 1));
  fileSystem_.spaceLeft = 1000;
  EXPECT_FALSE(files_.SaveQueue(tree, L"backupState_20", &failure_));
  EXPECT_NE(failure_.find(L"injected"), std::wstring::npos) << "the write's own reason goes to the status";
  // The space limit is lifted so that the second failure comes from the rename, after a complete
  // write.
  fileSystem_.spaceLeft = -1;
  fileSystem_.renameFails = true;
  EXPECT_FALSE(files_.SaveQueue(tree, L"backupState_20", &failure_));
  EXPECT_EQ(KeptoraTest::ReadWhole(Path("backupState_20.2.dat")), before);
  size_t entries = 0;
  // The one entry allowed is the old state file itself; a leftover from either failed save would
  // make it two.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Child("engine"))) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// A folder sync that fails after the rename leaves the new file in place:
// the save is reported failed (so it stays due), for what it is.
TEST_F(QueueStateFilesTest, AFailedFolderSyncAfterTheRenameIsSaidAsSuch) {
  std::filesystem::create_directories(dir_.Child("engine"));
  NativeBackupQueueContainerTree tree;
  tree.Put(Record(L"/x/a.txt", 1, 1));
  fileSystem_.syncDirectoryFails = true;
  auto write = [](Platform::File& file) {
    size_t written = 0;
    return file.Write("new", 3, &written);
  };
  // Called directly first, because SaveQueue returns only a bool and the wording of the status is
  // what matters here.
  const Platform::Status status = ReplaceFileDurably(fileSystem_, Path("plain.dat"), kUnfinishedSavePrefix, write);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("the new file is in place, but its folder could not be synced"), std::string::npos)
      << status.message();
  EXPECT_EQ(KeptoraTest::ReadWhole(Path("plain.dat")), "new");
  // False does not always mean that the old file is still there: after a failed folder sync the
  // new one has already taken its place.
  EXPECT_FALSE(files_.SaveQueue(tree, L"backupState_20", &failure_));
  EXPECT_TRUE(std::filesystem::exists(Path("backupState_20.2.dat")));
}

}  // namespace
