#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/FileSystemWrapper.h"
#include "tests/shadowcopy/ShadowCopyFixture.h"

namespace {

using KeptoraNative::ShadowCopyFailed;
using KeptoraNative::ShadowCopySnapshotOrMoveFailed;
using KeptoraNative::ShadowCopySucceeded;
using KeptoraTest::ReadWhole;
using Ostrel::Text::Utf8ToWide;

class ShadowCopy : public KeptoraTest::ShadowCopyFixture {};

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Notes the permissions of the work file and its folder as the copy is
// moved onto the destination, the last moment both exist.
class MoveWatcher : public Platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  Platform::Status RenameOver(const std::string& from, const std::string& to) override {
    Platform::FileInfo info;
    if (target().GetInfo(from, Platform::LinkPolicy::NoFollow, &info).ok()) filePermissions = info.permissions;
    if (target().GetInfo(Folder(from), Platform::LinkPolicy::NoFollow, &info).ok()) {
      folderPermissions = info.permissions;
    }
    return FileSystemWrapper::RenameOver(from, to);
  }
  uint32_t filePermissions = 0;
  uint32_t folderPermissions = 0;
};

TEST_F(ShadowCopy, CopiesTheSourceOwnerOnlyEvenUnderAnOpenUmaskAndReportsEachStep) {
  std::string content(3 * 1024 * 1024 + 1, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::ofstream(files_.Child("report.doc"), std::ios::binary) << content;
  const std::string destination = NewDestination();
  MoveWatcher watcher(Platform::FileSystem::Default());
  auto copier = Copier(watcher);
  bool copied = false;
  {
    KeptoraTest::ScopedUmask everythingAllowed(0);
    copied = copier.ShadowCopyFile(files_.WideChild("report.doc"), Utf8ToWide(destination));
  }

  ASSERT_TRUE(copied) << DiagnosticText();
  EXPECT_TRUE(ReadWhole(destination) == content);
  EXPECT_EQ(watcher.filePermissions, 0600u);
  EXPECT_EQ(watcher.folderPermissions, 0700u);
  EXPECT_EQ(std::filesystem::status(destination).permissions(), std::filesystem::perms(0600));
  EXPECT_TRUE(Leftovers().empty());

  const auto events = services_.Events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.ident, "Keptora Crawler");
    EXPECT_FALSE(event.error) << event.text;
  }
  EXPECT_EQ(events[0].text, "Starting shadow copy of: " + files_.Child("report.doc"));
  const std::string workFolderStart = copies_.path() + "/fld";
  EXPECT_EQ(events[1].text.rfind("Shadow copy executed of 1 files\nDestination file: " + workFolderStart, 0), 0u)
      << events[1].text;
  EXPECT_TRUE(events[1].text.ends_with("/report.doc\nCopy was successfull\n")) << events[1].text;
  EXPECT_EQ(events[2].text, "Shadow copy over");

  const std::string log = DiagnosticText();
  for (const std::string& line :
       {"Starting a full copy from " + files_.path() + "/ to " + workFolderStart,
        "Copied file " + files_.Child("report.doc") + " to " + workFolderStart, std::string("Backup successfully completed."),
        std::string("1 files (3.00 MB, 0 directories) copied, 0 files skipped")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Plants a link to a file of somebody else's at the name of the work file,
// between the making of the work folder and of the file in it.
class Planter : public Platform::FileSystemWrapper {
 public:
  Planter(const std::string& copyFolder, const std::string& victim)
      : FileSystemWrapper(Platform::FileSystem::Default()), copyFolder_(copyFolder), victim_(victim) {}
  Platform::Status CreateNew(const std::string& path, Platform::Access access,
                             std::unique_ptr<Platform::File>* file) override {
    if (path.starts_with(copyFolder_ + "/")) std::filesystem::create_symlink(victim_, path);
    return FileSystemWrapper::CreateNew(path, access, file);
  }

 private:
  std::string copyFolder_;
  std::string victim_;
};

TEST_F(ShadowCopy, APlantedLinkIsReplacedOrRefusedButNeverFollowed) {
  files_.WriteFile("source.txt", "secret content");
  files_.WriteFile("victim", "victim's own");
  const std::string victim = files_.Child("victim");

  // At the destination: the copy replaces the link.
  const std::string destination = NewDestination();
  std::filesystem::remove(destination);
  std::filesystem::create_symlink(victim, destination);
  auto copier = Copier();
  EXPECT_EQ(copier.CopyProcedure(files_.WideChild("source.txt"), Utf8ToWide(destination)), ShadowCopySucceeded);
  EXPECT_FALSE(std::filesystem::is_symlink(destination));
  EXPECT_EQ(ReadWhole(destination), "secret content");

  // At the work file's name: the copy is refused.
  const std::string untouched = NewDestination();
  Planter planter(copies_.path(), victim);
  auto planted = Copier(planter);
  EXPECT_EQ(planted.CopyProcedure(files_.WideChild("source.txt"), Utf8ToWide(untouched)), ShadowCopyFailed);
  EXPECT_EQ(ReadWhole(untouched), "placeholder");

  EXPECT_EQ(files_.ReadFile("victim"), "victim's own");
  EXPECT_TRUE(Leftovers().empty()) << "the planted link goes with the work folder";
}

TEST_F(ShadowCopy, AMissingSourceOrAnUnwritableDestinationFailsWithItsCode) {
  files_.WriteFile("source.txt", "content");
  std::filesystem::create_directories(files_.Child("folder"));
  files_.WriteFile("folder/inside", "kept");
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    int expected;
    const char* logged;
  };
  const Case cases[] = {
      {"missing source", files_.Child("missing.txt"), NewDestination(), ShadowCopyFailed,
       "Error: Copy of file failed with error open '"},
      {"destination in a missing folder", files_.Child("source.txt"), files_.Child("gone/tmp1"), ShadowCopyFailed,
       "Error: Unable to create the work folder: "},
      {"destination is a folder", files_.Child("source.txt"), files_.Child("folder"), ShadowCopySnapshotOrMoveFailed,
       "Error: rename to '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadWhole(c.destination);
    auto copier = Copier();
    EXPECT_EQ(copier.CopyProcedure(Utf8ToWide(c.source), Utf8ToWide(c.destination)), c.expected);
    EXPECT_EQ(ReadWhole(c.destination), before);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_NE(DiagnosticText().find(c.logged), std::string::npos) << DiagnosticText();
    ASSERT_FALSE(services_.Events().empty());
    EXPECT_TRUE(services_.Events().back().error);
  }
  EXPECT_EQ(ReadWhole(files_.Child("folder/inside")), "kept");
  EXPECT_TRUE(services_.Events()[2].text.ends_with("Copy failed\n")) << "the failed move is reported as such";

  auto copier = Copier();
  EXPECT_FALSE(copier.ShadowCopyFile(files_.WideChild("missing.txt"), Utf8ToWide(NewDestination())));
  EXPECT_EQ(services_.Events().back().text, "Shadow copy over");
}

// A file system with a set amount of free space, where no clone can be made.
class SpaceLimit : public Platform::FileSystemWrapper {
 public:
  explicit SpaceLimit(int64_t available)
      : FileSystemWrapper(Platform::FileSystem::Default()), available_(available) {}
  Platform::Status AvailableBytes(const std::string&, int64_t* bytes) override {
    *bytes = available_;
    return Platform::Status::Ok();
  }
  Platform::Status CloneFile(Platform::File&, Platform::File&) override {
    return Platform::Status(Platform::ErrorKind::InvalidArgument, 0, "no clones here");
  }

 private:
  int64_t available_;
};

// A copy is made only when it leaves the margin free on the copy's file
// system; otherwise nothing is written and the caller reads the file itself.
TEST_F(ShadowCopy, ACopyIsMadeOnlyWhenItLeavesTheMarginFree) {
  files_.WriteFile("big.db", std::string(10'000, 'b'));
  policy_.freeSpaceMargin = 1'000'000;
  for (const int64_t available : {int64_t{1'009'999}, int64_t{1'010'000}}) {
    SCOPED_TRACE(available);
    SpaceLimit space(available);
    auto copier = Copier(space);
    const std::string destination = NewDestination();
    const bool room = available >= 1'010'000;
    EXPECT_EQ(copier.CopyProcedure(files_.WideChild("big.db"), Utf8ToWide(destination)),
              room ? ShadowCopySucceeded : ShadowCopyFailed);
    EXPECT_EQ(ReadWhole(destination), room ? std::string(10'000, 'b') : "placeholder");
    EXPECT_TRUE(Leftovers().empty());
  }
  EXPECT_NE(DiagnosticText().find("Error: Not enough free space to copy " + files_.Child("big.db") +
                                  ": 10000 bytes and a margin of 1000000 needed, 1009999 free in " + copies_.path() +
                                  "/fld"),
            std::string::npos)
      << DiagnosticText();
}

// One write of a record that straddles a page boundary grows the file a
// page at a time, so a true copy of one moment may end inside it; records
// within one page keep the file whole records at every moment.
constexpr size_t kRecordSize = 64;
constexpr int kMostRecords = 20'000;  // the writer's end, whatever the copies do

// Records 0 to kMostRecords - 1, each numbered and of one size.
const std::string& AllRecords() {
  static const std::string all = [] {
    std::string text;
    char record[kRecordSize + 1];
    for (int number = 0; number < kMostRecords; ++number) {
      std::snprintf(record, sizeof record, "record %08d %-*s\n", number, static_cast<int>(kRecordSize - 17), "");
      text.append(record, kRecordSize);
    }
    return text;
  }();
  return all;
}

// Whole records numbered from 0, in order, and at least `minimum` of them.
bool WholeRecordsInOrder(const std::string& copy, int minimum) {
  return copy.size() % kRecordSize == 0 && copy.size() >= minimum * kRecordSize &&
         AllRecords().compare(0, copy.size(), copy) == 0;
}

// Appends the records to a file on a thread of its own, as fast as it can,
// until stopped or through with them.
class RecordWriter {
 public:
  explicit RecordWriter(const std::string& path) : thread_([this, path] { Run(path); }) {}
  ~RecordWriter() { Stop(); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int written() const { return written_; }
  // Waits, with a generous bound, until `count` records are in the file.
  bool AwaitWritten(int count) const {
    for (int spins = 0; spins < 100'000'000 && !ended_ && written_ < count; ++spins) std::this_thread::yield();
    return written_ >= count;
  }

 private:
  void Run(const std::string& path) {
    std::unique_ptr<Platform::File> file;
    if (Platform::FileSystem::Default().OpenAppend(path, &file).ok()) {
      for (int number = 0; !stop_ && number < kMostRecords; ++number) {
        size_t put = 0;
        if (!file->Write(AllRecords().data() + number * kRecordSize, kRecordSize, &put).ok()) break;
        written_ = number + 1;
      }
    }
    ended_ = true;
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> written_{0};
  std::thread thread_;  // last, so that it starts once the rest exists
};

// Another thread appends records while copies are taken: a copy that is
// accepted holds the file of one moment, so whole records in order, and one
// that is not fails as a copy that could not be taken, leaving the
// destination alone. Once the writer stops, the copy is the whole file.
TEST_F(ShadowCopy, ACopyOfAFileBeingAppendedToIsTheFileOfOneMomentOrNone) {
  const std::string source = files_.Child("growing.log");
  std::ofstream(source, std::ios::binary).flush();
  AllRecords();  // made before the race starts
  RecordWriter writer(source);
  ASSERT_TRUE(writer.AwaitWritten(200));

  auto copier = Copier();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string destination = NewDestination("");
    const int result = copier.CopyProcedure(Utf8ToWide(source), Utf8ToWide(destination));
    ASSERT_TRUE(result == ShadowCopySucceeded || result == ShadowCopySnapshotOrMoveFailed) << result;
    if (result == ShadowCopySucceeded) {
      EXPECT_TRUE(WholeRecordsInOrder(ReadWhole(destination), 200));
    } else {
      EXPECT_EQ(ReadWhole(destination), "");
    }
  }
  writer.Stop();
  const std::string destination = NewDestination("");
  EXPECT_EQ(copier.CopyProcedure(Utf8ToWide(source), Utf8ToWide(destination)), ShadowCopySucceeded);
  EXPECT_TRUE(ReadWhole(destination) == ReadWhole(source));
  EXPECT_TRUE(WholeRecordsInOrder(ReadWhole(destination), writer.written()));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
