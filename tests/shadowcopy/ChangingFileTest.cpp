// A file that changes while it is copied, by injection: the copy is made
// again until the file held still across one, or given up.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/FileSystemWrapper.h"
#include "tests/shadowcopy/ShadowCopyFixture.h"

namespace {

using KeptoraNative::ShadowCopySnapshotOrMoveFailed;
using KeptoraNative::ShadowCopySucceeded;
using KeptoraTest::ReadWhole;
using Ostrel::Text::Utf8ToWide;

// The ways a source can show that it changed. Each is tried alone, so a copier that overlooks one
// of them fails its own cases.
enum class Change { Grows, LastWriteMoves, ChangeTimeMoves };

// Cannot clone, so that every copy is a plain one, and changes the source
// during each of its first `changingCopies` copies: by appending to it for
// real, or by moving one of the times it reports (alone, as no real write
// could).
class ChangingFileSystem : public Platform::FileSystemWrapper {
 public:
  ChangingFileSystem(std::string source, Change change, int changingCopies)
      : FileSystemWrapper(Platform::FileSystem::Default()),
        source_(std::move(source)),
        change_(change),
        changingCopies_(changingCopies) {}

  // Only the source, matched by its exact path, is wrapped so that its times can drift. Other
  // files, the destination among them, report their real ones.
  Platform::Status OpenExisting(const std::string& path, Platform::Access access,
                                std::unique_ptr<Platform::File>* file) override {
    Platform::Status status = FileSystemWrapper::OpenExisting(path, access, file);
    if (status.ok() && path == source_) *file = std::make_unique<Drifting>(std::move(*file), *this);
    return status;
  }
  Platform::Status CloneFile(Platform::File&, Platform::File&) override {
    return Platform::Status(Platform::ErrorKind::InvalidArgument, 95, "clone: not supported here");
  }
  // The change comes after the real copy but before control returns, so the copier sees it as made
  // during the copy. The counter goes up first: with changingCopies 1, copy 1 appends and copy 2
  // does not. The temporary stream closes at the end of its statement, so the added bytes are in
  // the file by then.
  Platform::Status CopyFileContent(Platform::File& source, Platform::File& destination, int64_t* bytes) override {
    Platform::Status status = FileSystemWrapper::CopyFileContent(source, destination, bytes);
    ++copies;
    if (change_ == Change::Grows && copies <= changingCopies_) std::ofstream(source_, std::ios::app) << "more";
    return status;
  }

  int copies = 0;

 private:
  // Holds a reference to the file system that made it, so an opened file must not outlive that
  // file system.
  class Drifting : public Platform::FileWrapper {
   public:
    Drifting(std::unique_ptr<Platform::File> target, ChangingFileSystem& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    Platform::Status GetInfo(Platform::FileInfo* info) override {
      Platform::Status status = FileWrapper::GetInfo(info);
      // The drift follows the number of finished copies up to the limit. With a limit of 1 it
      // reads 0 before the first copy and 1 after it, then 1 on both sides of the second, which
      // therefore counts as still. With 1000 it moves by a nanosecond at every attempt.
      const int drift = std::min(owner_.copies, owner_.changingCopies_);
      if (owner_.change_ == Change::LastWriteMoves) info->lastWrite.nanoseconds += drift;
      if (owner_.change_ == Change::ChangeTimeMoves) info->changeTime.nanoseconds += drift;
      return status;
    }

   private:
    ChangingFileSystem& owner_;
  };

  std::string source_;
  Change change_;
  int changingCopies_;
};

class ShadowCopyOfAChangingFile : public KeptoraTest::ShadowCopyFixture {};

TEST_F(ShadowCopyOfAChangingFile, IsCopiedAgainUntilItHeldStillOrGivenUp) {
  struct Case {
    const char* name;
    Change change;
    int changingCopies;
    int expected;
  };
  const Case cases[] = {
      {"grows once", Change::Grows, 1, ShadowCopySucceeded},
      {"last-write time moves once", Change::LastWriteMoves, 1, ShadowCopySucceeded},
      {"change time moves once", Change::ChangeTimeMoves, 1, ShadowCopySucceeded},
      {"grows always", Change::Grows, 1000, ShadowCopySnapshotOrMoveFailed},
      {"last-write time always moves", Change::LastWriteMoves, 1000, ShadowCopySnapshotOrMoveFailed},
      {"change time always moves", Change::ChangeTimeMoves, 1000, ShadowCopySnapshotOrMoveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the growing cases append to it.
    files_.WriteFile("data.db", "first version");
    const std::string destination = NewDestination();
    ChangingFileSystem changing(files_.Child("data.db"), c.change, c.changingCopies);
    auto copier = Copier(changing);

    EXPECT_EQ(copier.CopyProcedure(files_.WideChild("data.db"), Utf8ToWide(destination)), c.expected);
    if (c.expected == ShadowCopySucceeded) {
      // The first copy is spoiled by the change and the second is clean, so exactly two are made.
      EXPECT_EQ(changing.copies, 2);
      EXPECT_EQ(ReadWhole(destination), files_.ReadFile("data.db")) << "the copy of the moment it held still";
    } else {
      EXPECT_EQ(changing.copies, policy_.attempts);
      // After giving up, the destination must hold what it held before and none of the rejected
      // copies.
      EXPECT_EQ(ReadWhole(destination), "placeholder");
      EXPECT_NE(DiagnosticText().find("Snapshot Error: The file changed during each of 4 attempts to copy it: " +
                                      files_.Child("data.db")),
                std::string::npos);
      EXPECT_TRUE(services_.Events().back().error);
    }
    // Holds for both outcomes: neither a rejected copy nor an accepted one may leave working files
    // behind.
    EXPECT_TRUE(Leftovers().empty());
  }
}

}  // namespace
