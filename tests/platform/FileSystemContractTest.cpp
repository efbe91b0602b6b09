// One contract for every FileSystem: the real one, the plain forwarding
// wrapper and the fault-injecting wrapper with no fault switched on must
// behave alike, so that fakes built on the wrapper cannot drift.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "platform/FileSystemWrapper.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempFolder.h"

namespace {

using Platform::Access;
using Platform::EntryKind;
using Platform::ErrorKind;
using Platform::File;
using Platform::FileSystem;
using Platform::SeekOrigin;
using KeptoraTest::ReadWhole;
using KeptoraTest::ScopedUmask;

// One file system to run the contract against: a label for the test output and a factory that
// gives each test its own instance.
struct Implementation {
  const char* name;
  std::function<std::unique_ptr<FileSystem>()> make;  // null: the default instance
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter;
// without it, failures would show the struct's raw bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

// Runs each test body once per Implementation. Tests must reach the file system under test through
// fs_, or they would check the same code three times.
class FileSystemContract : public testing::TestWithParam<Implementation> {
 protected:
  // A null factory leaves owned_ empty, and fs_ then borrows the shared default instance, which
  // the fixture must not delete.
  void SetUp() override {
    if (GetParam().make) owned_ = GetParam().make();
    fs_ = owned_ ? owned_.get() : &FileSystem::Default();
  }

  // Creates the file or replaces its content, and expects one Write call to take everything. A
  // failed ASSERT leaves this helper but not the calling test, which carries on with whatever is
  // on disk.
  void WriteAll(const std::string& path, const std::string& content) {
    std::unique_ptr<File> file;
    ASSERT_TRUE(fs_->CreateTruncate(path, Access::Write, &file).ok());
    size_t written = 0;
    ASSERT_TRUE(file->Write(content.data(), content.size(), &written).ok());
    ASSERT_EQ(written, content.size());
    ASSERT_TRUE(file->Close().ok());
  }

  // Makes a single read of at most 4096 bytes, so longer files would come back cut; the tests with
  // large files use ReadWhole. It uses EXPECT because ASSERT cannot return from a function with a
  // result, and a failed open gives an empty string.
  std::string ReadAll(const std::string& path) {
    std::unique_ptr<File> file;
    EXPECT_TRUE(fs_->OpenExisting(path, Access::Read, &file).ok());
    if (!file) return {};
    std::string content(4096, '\0');
    size_t read = 0;
    EXPECT_TRUE(file->Read(content.data(), content.size(), &read).ok());
    content.resize(read);
    return content;
  }

  // Declared first and so destroyed last: the folder outlives the file system made for the test.
  KeptoraTest::TempFolder dir_;
  std::unique_ptr<FileSystem> owned_;
  FileSystem* fs_ = nullptr;
};

TEST_P(FileSystemContract, WritesReadsSeeksAndReportsInfo) {
  std::string path = dir_.Child("data.bin");
  WriteAll(path, "hello world");

  std::unique_ptr<File> file;
  ASSERT_TRUE(fs_->OpenExisting(path, Access::ReadWrite, &file).ok());
  int64_t position = -1;
  // "hello world" is 11 bytes long and "world" starts at offset 6.
  ASSERT_TRUE(file->Seek(6, SeekOrigin::Begin, &position).ok());
  EXPECT_EQ(position, 6);
  char buffer[16] = {};
  size_t read = 0;
  // Asking for 16 bytes with 5 left succeeds and reports 5: a short read is no error.
  ASSERT_TRUE(file->Read(buffer, sizeof buffer, &read).ok());
  EXPECT_EQ(std::string(buffer, read), "world");
  ASSERT_TRUE(file->Read(buffer, sizeof buffer, &read).ok());
  EXPECT_EQ(read, 0u) << "a read at the end returns nothing";
  // Offsets from the end are negative to go back: 11 - 5 = 6. The next seek counts from there, 6 -
  // 1 = 5.
  ASSERT_TRUE(file->Seek(-5, SeekOrigin::End, &position).ok());
  EXPECT_EQ(position, 6);
  ASSERT_TRUE(file->Seek(-1, SeekOrigin::Current, &position).ok());
  EXPECT_EQ(position, 5);

  Platform::FileInfo info;
  ASSERT_TRUE(file->GetInfo(&info).ok());
  EXPECT_EQ(info.size, 11);
  EXPECT_EQ(info.kind, EntryKind::Regular);
  Platform::FileInfo byPath;
  ASSERT_TRUE(fs_->GetInfo(path, Platform::LinkPolicy::Follow, &byPath).ok());
  EXPECT_EQ(byPath.size, 11);
  EXPECT_EQ(byPath.lastWrite.seconds, info.lastWrite.seconds);
  // A floor in Unix seconds, which a time left at zero or counted from another epoch's start would
  // be unlikely to meet.
  EXPECT_GT(byPath.lastWrite.seconds, 1'600'000'000);
  EXPECT_TRUE(file->Close().ok());
  EXPECT_TRUE(file->Close().ok()) << "closing twice is harmless";
}

TEST_P(FileSystemContract, CreateTruncatesAndMissingPathsAreNotFound) {
  std::string path = dir_.Child("file");
  WriteAll(path, "long content");
  // The second content is the shorter one on purpose: without truncation the file would read
  // "shortcontent".
  WriteAll(path, "short");
  EXPECT_EQ(ReadAll(path), "short");

  std::unique_ptr<File> file;
  EXPECT_EQ(fs_->OpenExisting(dir_.Child("missing"), Access::Read, &file).kind(), ErrorKind::NotFound);
  // The parent folder is missing too; creating a file does not create the folders above it.
  EXPECT_EQ(fs_->CreateTruncate(dir_.Child("no/such/folder"), Access::Write, &file).kind(), ErrorKind::NotFound);
  Platform::Status status = fs_->OpenExisting(dir_.Child("missing"), Access::Read, &file);
  EXPECT_NE(status.message().find(dir_.Child("missing")), std::string::npos) << "errors name the path";
  // POSIX lets a folder be opened for reading, so an implementation has to look at the kind itself
  // to give this answer.
  EXPECT_EQ(fs_->OpenExisting(dir_.path(), Access::Read, &file).kind(), ErrorKind::IsADirectory);
}

TEST_P(FileSystemContract, RenameOverReplacesAndDeleteRemoves) {
  std::string from = dir_.Child("new.tmp");
  std::string to = dir_.Child("state");
  WriteAll(to, "old");
  WriteAll(from, "new");
  ASSERT_TRUE(fs_->RenameOver(from, to).ok());
  EXPECT_FALSE(fs_->Exists(from));
  EXPECT_EQ(ReadAll(to), "new");

  // A rename that fails must leave the target alone: the Delete below still finds it.
  EXPECT_EQ(fs_->RenameOver(dir_.Child("absent"), to).kind(), ErrorKind::NotFound);
  ASSERT_TRUE(fs_->Delete(to).ok());
  EXPECT_FALSE(fs_->Exists(to));
  EXPECT_EQ(fs_->Delete(to).kind(), ErrorKind::NotFound);
}

// CreateDirectory makes one new folder and refuses an existing one, while CreateDirectories fills
// in whatever is missing along the path.
TEST_P(FileSystemContract, FoldersAreCreatedListedAndRemoved) {
  std::string top = dir_.Child("top");
  ASSERT_TRUE(fs_->CreateDirectory(top).ok());
  EXPECT_EQ(fs_->CreateDirectory(top).kind(), ErrorKind::AlreadyExists);
  ASSERT_TRUE(fs_->CreateDirectories(top + "/a/b/c").ok());
  ASSERT_TRUE(fs_->CreateDirectories(top + "/a/b/c").ok()) << "existing folders are fine";
  WriteAll(top + "/file.txt", "x");
  // A plain file in the middle of the path cannot be passed through, and the error says so rather
  // than reporting it as existing.
  EXPECT_EQ(fs_->CreateDirectories(top + "/file.txt/sub").kind(), ErrorKind::NotADirectory);
  std::filesystem::create_directory_symlink(top + "/a", top + "/link");

  std::vector<Platform::DirEntry> entries;
  ASSERT_TRUE(fs_->ListDirectory(top, &entries).ok());
  // The order of a listing is not part of the contract, so the entries are sorted before they are
  // checked by index.
  std::sort(entries.begin(), entries.end(), [](auto& l, auto& r) { return l.name < r.name; });
  // Three means that "." and ".." are left out and that the folders below "a" are not walked.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[0].kind, EntryKind::Directory);
  EXPECT_EQ(entries[1].name, "file.txt");
  EXPECT_EQ(entries[1].kind, EntryKind::Regular);
  EXPECT_EQ(entries[2].name, "link");
  EXPECT_EQ(entries[2].kind, EntryKind::Symlink) << "links to folders are never followed";

  Platform::FileInfo info;
  ASSERT_TRUE(fs_->GetInfo(top + "/link", Platform::LinkPolicy::NoFollow, &info).ok());
  EXPECT_EQ(info.kind, EntryKind::Symlink);
  ASSERT_TRUE(fs_->GetInfo(top + "/link", Platform::LinkPolicy::Follow, &info).ok());
  EXPECT_EQ(info.kind, EntryKind::Directory);

  EXPECT_EQ(fs_->ListDirectory(top + "/missing", &entries).kind(), ErrorKind::NotFound);
  // The folder "a" still holds "b"; removal never takes content along. The innermost "c" is empty
  // and can go.
  EXPECT_FALSE(fs_->RemoveDirectory(top + "/a").ok()) << "not empty";
  ASSERT_TRUE(fs_->RemoveDirectory(top + "/a/b/c").ok());
  EXPECT_FALSE(fs_->Exists(top + "/a/b/c"));
}

// Entering a folder changes how files are found, never what is found.
TEST_P(FileSystemContract, OpeningInsideAnEnteredFolderFindsTheSameFiles) {
  std::filesystem::create_directories(dir_.Child("in/sub"));
  WriteAll(dir_.Child("in/a.txt"), "inside");
  WriteAll(dir_.Child("in/sub/b.txt"), "below");
  WriteAll(dir_.Child("out.txt"), "outside");
  {
    // The trailing slash is deliberate: a folder may be entered with or without it.
    std::unique_ptr<Platform::FolderScope> scope = fs_->EnterFolder(dir_.Child("in") + "/");
    EXPECT_EQ(ReadAll(dir_.Child("in/a.txt")), "inside");
    EXPECT_EQ(ReadAll(dir_.Child("in/sub/b.txt")), "below");
    // A path outside the entered folder must still resolve while the scope is alive.
    EXPECT_EQ(ReadAll(dir_.Child("out.txt")), "outside");
    std::unique_ptr<File> file;
    EXPECT_EQ(fs_->OpenExisting(dir_.Child("in/missing"), Access::Read, &file).kind(), ErrorKind::NotFound);
    EXPECT_EQ(fs_->OpenExisting(dir_.Child("in/sub"), Access::Read, &file).kind(), ErrorKind::IsADirectory);
  }
  EXPECT_EQ(ReadAll(dir_.Child("in/a.txt")), "inside");
  // A folder that cannot be entered gives a null scope, not an error status, so callers have to
  // allow for null.
  EXPECT_EQ(fs_->EnterFolder(dir_.Child("missing")), nullptr);
}

// A walk enters a subfolder while its parent is still entered and ends the
// parent's scope after: every file is still found, by either scope.
TEST_P(FileSystemContract, AnEnteredFolderMayBeReplacedBeforeItsScopeEnds) {
  std::filesystem::create_directories(dir_.Child("top/sub"));
  WriteAll(dir_.Child("top/a.txt"), "top file");
  WriteAll(dir_.Child("top/sub/b.txt"), "sub file");
  auto top = fs_->EnterFolder(dir_.Child("top"));
  auto sub = fs_->EnterFolder(dir_.Child("top/sub"));
  ASSERT_NE(sub, nullptr);
  // The parent's scope ends while the subfolder's is still alive; this must not end or disturb the
  // newer one.
  top.reset();
  EXPECT_EQ(ReadAll(dir_.Child("top/sub/b.txt")), "sub file");
  EXPECT_EQ(ReadAll(dir_.Child("top/a.txt")), "top file");
  std::vector<Platform::DirEntry> entries;
  ASSERT_TRUE(fs_->ListDirectory(dir_.Child("top/sub"), &entries).ok());
  EXPECT_EQ(entries.size(), 1u);
  // Descriptors the ended scopes closed may be reused by new files.
  std::unique_ptr<File> other;
  // Stays open across the next reset, so ending the subfolder's scope happens while a new file is
  // in use.
  ASSERT_TRUE(fs_->CreateTruncate(dir_.Child("other.txt"), Access::Write, &other).ok());
  sub.reset();
  EXPECT_EQ(ReadAll(dir_.Child("top/sub/b.txt")), "sub file");
  ASSERT_TRUE(fs_->ListDirectory(dir_.Child("top"), &entries).ok());
  // These are "a.txt" and "sub". The vector held one entry from the earlier listing, so a count of
  // 2 also shows that a listing replaces old entries instead of adding to them.
  EXPECT_EQ(entries.size(), 2u);
}

TEST_P(FileSystemContract, UniqueFilesCarryThePrefixAndNeverRepeat) {
  std::string first;
  std::string second;
  ASSERT_TRUE(fs_->CreateUniqueFile(dir_.path(), "kep", &first).ok());
  // The trailing slash must not be doubled: both paths have to start with the folder, one slash
  // and the prefix.
  ASSERT_TRUE(fs_->CreateUniqueFile(dir_.path() + "/", "kep", &second).ok());
  EXPECT_NE(first, second);
  for (const auto& path : {first, second}) {
    EXPECT_TRUE(fs_->Exists(path));
    EXPECT_EQ(path.rfind(dir_.path() + "/kep", 0), 0u) << path;
  }
  std::string ignored;
  EXPECT_FALSE(fs_->CreateUniqueFile(dir_.Child("missing"), "kep", &ignored).ok());
}

// The crawl's look-up of a file answers as opening it would.
TEST_P(FileSystemContract, ProbingAFileAnswersAsOpeningItWould) {
  std::filesystem::create_directories(dir_.Child("folder"));
  WriteAll(dir_.Child("plain.txt"), "12345");
  std::filesystem::create_symlink(dir_.Child("plain.txt"), dir_.Child("link.txt"));
  std::filesystem::create_symlink(dir_.Child("gone"), dir_.Child("dangling"));
  // A plain blocking open of a pipe for reading waits until a writer comes. Here both calls must
  // answer InvalidArgument instead of hanging.
  ASSERT_TRUE(KeptoraTest::MakeFifo(dir_.Child("pipe")));
  struct Case {
    const char* name;
    ErrorKind expected;
  };
  for (const Case& c : {Case{"plain.txt", ErrorKind::None}, Case{"link.txt", ErrorKind::None},
                        Case{"missing", ErrorKind::NotFound}, Case{"dangling", ErrorKind::NotFound},
                        Case{"folder", ErrorKind::IsADirectory}, Case{"pipe", ErrorKind::InvalidArgument}}) {
    SCOPED_TRACE(c.name);
    Platform::FileInfo info;
    EXPECT_EQ(fs_->ProbeReadableFile(dir_.Child(c.name), &info).kind(), c.expected);
    std::unique_ptr<File> file;
    EXPECT_EQ(fs_->OpenExisting(dir_.Child(c.name), Access::Read, &file).kind(), c.expected);
    if (c.expected == ErrorKind::None) {
      // For "link.txt" this describes the file behind the link: a regular file with the 5 bytes of
      // "12345", not the link itself.
      EXPECT_EQ(info.kind, EntryKind::Regular);
      EXPECT_EQ(info.size, 5);
    }
  }
}

TEST_P(FileSystemContract, UniqueFoldersAreNewAndOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 no permission bits are taken away, so the 0700 expected below has to come
  // from the call itself.
  ScopedUmask everythingAllowed(0);
  std::string first;
  std::string second;
  ASSERT_TRUE(fs_->CreateUniqueDirectory(dir_.path(), "fld", &first).ok());
  ASSERT_TRUE(fs_->CreateUniqueDirectory(dir_.path() + "/", "fld", &second).ok());
  EXPECT_NE(first, second);
  for (const auto& path : {first, second}) {
    EXPECT_EQ(path.rfind(dir_.path() + "/fld", 0), 0u) << path;
    Platform::FileInfo info;
    ASSERT_TRUE(fs_->GetInfo(path, Platform::LinkPolicy::NoFollow, &info).ok());
    EXPECT_EQ(info.kind, EntryKind::Directory);
    EXPECT_EQ(info.permissions, 0700u) << path;
  }
  std::string ignored;
  EXPECT_EQ(fs_->CreateUniqueDirectory(dir_.Child("missing"), "fld", &ignored).kind(), ErrorKind::NotFound);
}

// A copy replaces everything the destination held, however long, with the
// whole source, and the destination reports its new size at once.
TEST_P(FileSystemContract, CopyingReplacesTheDestinationWithTheWholeSource) {
  // Covers an empty source and one of several megabytes whose size, 5 bytes past a whole number of
  // blocks, leaves an uneven tail.
  for (size_t size : {size_t{0}, size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // The first term repeats every 256 bytes, so the second shifts the pattern from one 4096-byte
    // block to the next: byte 0 is 0 and byte 4096 is 1. Neighbouring blocks that got swapped
    // would therefore show.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    WriteAll(dir_.Child("source"), content);
    // At 5 MiB the old content is longer than either source, so any tail left behind shows in the
    // size and in the content.
    WriteAll(dir_.Child("copy"), std::string(5 * 1024 * 1024, 'x'));
    std::unique_ptr<File> source;
    std::unique_ptr<File> copy;
    ASSERT_TRUE(fs_->OpenExisting(dir_.Child("source"), Access::Read, &source).ok());
    ASSERT_TRUE(fs_->OpenExisting(dir_.Child("copy"), Access::ReadWrite, &copy).ok());
    int64_t copied = -1;
    ASSERT_TRUE(fs_->CopyFileContent(*source, *copy, &copied).ok());
    EXPECT_EQ(copied, static_cast<int64_t>(size));
    // Asked through the handle that is still open, before Close, because the new size must be
    // visible straight away.
    Platform::FileInfo info;
    ASSERT_TRUE(copy->GetInfo(&info).ok());
    EXPECT_EQ(info.size, static_cast<int64_t>(size));
    ASSERT_TRUE(copy->Close().ok());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
    EXPECT_TRUE(ReadWhole(dir_.Child("copy")) == content);
  }
}

// Most file systems cannot clone; where one can, the clone is the whole
// source, and where it cannot, the destination is left as it was.
TEST_P(FileSystemContract, AClonedFileIsTheWholeSourceOrUntouched) {
  const std::string content(200'000, 'c');
  WriteAll(dir_.Child("source"), content);
  WriteAll(dir_.Child("clone"), "old");
  std::unique_ptr<File> source;
  std::unique_ptr<File> clone;
  ASSERT_TRUE(fs_->OpenExisting(dir_.Child("source"), Access::Read, &source).ok());
  ASSERT_TRUE(fs_->OpenExisting(dir_.Child("clone"), Access::ReadWrite, &clone).ok());
  // The status is not asserted, since both outcomes are valid; it decides below which size and
  // content to expect.
  const Platform::Status cloned = fs_->CloneFile(*source, *clone);
  Platform::FileInfo info;
  ASSERT_TRUE(clone->GetInfo(&info).ok());
  ASSERT_TRUE(clone->Close().ok());
  // The 3 is the length of "old", the content before the attempt.
  EXPECT_EQ(info.size, cloned.ok() ? 200'000 : 3) << cloned.message();
  EXPECT_EQ(ReadWhole(dir_.Child("clone")), cloned.ok() ? content : "old") << cloned.message();
}

// Setting the last-write time back is itself a change the change time shows.
TEST_P(FileSystemContract, TheChangeTimeIsKeptApartFromTheLastWriteTime) {
  const std::string path = dir_.Child("file");
  WriteAll(path, "x");
  // Moves the last-write time back by 3650 days. The system sets the change time to the present as
  // it does so, and this call cannot choose it.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
  Platform::FileInfo byPath;
  ASSERT_TRUE(fs_->GetInfo(path, Platform::LinkPolicy::NoFollow, &byPath).ok());
  // Asks for a gap of more than 3000 of the 3650 days, a wide margin that does not depend on exact
  // clock values.
  EXPECT_GT(byPath.changeTime.seconds, byPath.lastWrite.seconds + 3600 * 24 * 3000);
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs_->OpenExisting(path, Access::Read, &file).ok());
  Platform::FileInfo opened;
  ASSERT_TRUE(file->GetInfo(&opened).ok());
  // The handle and the path must report the same change time down to the nanosecond, so that
  // values from either can be compared.
  EXPECT_EQ(opened.changeTime.seconds, byPath.changeTime.seconds);
  EXPECT_EQ(opened.changeTime.nanoseconds, byPath.changeTime.nanoseconds);
}

// Depth has no limit: a folder whose path is longer than one system call
// takes is listed, and its files are looked up, opened and read.
TEST_P(FileSystemContract, FoldersDeeperThanAPathMayBeLongWork) {
  // Linux takes at most 4096 bytes for a path in one call, so a deeper folder has to be reached in
  // several steps. Support helpers build the folders and the file, which keeps the setup
  // independent of the code under test.
  const std::string deep = KeptoraTest::MakeDeepFolders(dir_.path(), 6000);
  ASSERT_FALSE(deep.empty());
  ASSERT_TRUE(KeptoraTest::WriteFileIn(deep, "bottom.txt", "deep down"));
  const std::string file = deep + "/bottom.txt";
  std::vector<Platform::DirEntry> entries;
  ASSERT_TRUE(fs_->ListDirectory(deep, &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "bottom.txt");
  Platform::FileInfo info;
  ASSERT_TRUE(fs_->GetInfo(file, Platform::LinkPolicy::NoFollow, &info).ok());
  EXPECT_EQ(info.size, 9);
  EXPECT_TRUE(fs_->ProbeReadableFile(file, &info).ok());
  EXPECT_TRUE(fs_->Exists(file));
  EXPECT_EQ(ReadAll(file), "deep down");
  {
    // The scope is not checked for null: reading and listing must work at this depth whether or
    // not the folder could be entered.
    auto scope = fs_->EnterFolder(deep);
    EXPECT_EQ(ReadAll(file), "deep down");
    ASSERT_TRUE(fs_->ListDirectory(deep, &entries).ok());
    EXPECT_EQ(entries.size(), 1u);
  }
  // Even this deep, a missing file must be reported as missing and not as a path that is too long.
  EXPECT_EQ(fs_->GetInfo(deep + "/missing", Platform::LinkPolicy::NoFollow, &info).kind(), ErrorKind::NotFound);
}

// Runs the whole contract against each entry; another file system joins by adding one here. The
// names become part of the test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    AllImplementations, FileSystemContract,
    testing::Values(Implementation{"Posix", nullptr},
                    Implementation{"Wrapper",
                                   [] { return std::make_unique<Platform::FileSystemWrapper>(FileSystem::Default()); }},
                    Implementation{"FaultInjectingIdle",
                                   [] { return std::make_unique<KeptoraTest::FaultInjectingFileSystem>(); }}),
    [](const testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

}  // namespace
