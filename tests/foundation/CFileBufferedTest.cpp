/*
 * Pins down when a buffered file holds bytes back and when it writes them to disk, and how a
 * failure to write them is reported. A file system that notes the length of each write makes the
 * otherwise hidden flushes visible, and one with limited space makes them fail. Written bytes wait
 * in memory until the buffer would overflow or the file is flushed, closed or destroyed.
 */
#include "foundation/CFileBuffered.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/Exceptions.h"
#include "platform/FileSystemWrapper.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace PloverFiles;
using KeptoraTest::TempFolder;

constexpr int64_t kBuffer = CFileBuffered::kBufferSize;

// Records the length of every write that reaches the disk.
class RecordingFileSystem : public Platform::FileSystemWrapper {
 public:
  RecordingFileSystem() : FileSystemWrapper(Platform::FileSystem::Default()) {}

  Platform::Status CreateTruncate(const std::string& path, Platform::Access access,
                                  std::unique_ptr<Platform::File>* file) override {
    Platform::Status status = FileSystemWrapper::CreateTruncate(path, access, file);
    // The wrapper goes around the file only if the create succeeded. It keeps a reference to this
    // object's list, so the file system must outlive the files it made.
    if (status.ok()) *file = std::make_unique<Recorder>(std::move(*file), writes);
    return status;
  }

  std::vector<size_t> writes;

 private:
  struct Recorder : Platform::FileWrapper {
    Recorder(std::unique_ptr<Platform::File> target, std::vector<size_t>& writes)
        : FileWrapper(std::move(target)), writes(writes) {}
    Platform::Status Write(const void* buffer, size_t length, size_t* written) override {
      // The length asked for is noted before the write is passed on, so a write that then fails is
      // listed as well.
      writes.push_back(length);
      return FileWrapper::Write(buffer, length, written);
    }
    std::vector<size_t>& writes;
  };
};

// The buffer's boundaries: what is buffered, what goes straight through and
// when pending bytes are written first. Each row writes its pieces in order
// and lists the disk writes expected before and after Close().
TEST(CFileBuffered, BuffersUpToOneMebibyteAndFlushesPendingBytesFirst) {
  struct Case {
    const char* what;
    std::vector<int64_t> pieces;
    std::vector<size_t> beforeClose;
    std::vector<size_t> afterClose;
  };
  // A pending 10 bytes plus kBuffer - 10 fill the buffer exactly and stay in it. With kBuffer - 9
  // the sum is one byte too many, so the 10 are written first and the new piece, which fits by
  // itself, waits for Close. A piece larger than the buffer is never held, but pending bytes still
  // go first, to keep the file in order.
  const Case cases[] = {
      {"exactly the buffer is buffered", {kBuffer}, {}, {kBuffer}},
      {"one byte more goes straight through", {kBuffer + 1}, {kBuffer + 1}, {kBuffer + 1}},
      {"small pieces collect", {10, 20, 30}, {}, {60}},
      {"filling the buffer exactly does not flush", {10, kBuffer - 10}, {}, {kBuffer}},
      {"overflowing writes the pending bytes, then buffers", {10, kBuffer - 9}, {10}, {10, kBuffer - 9}},
      {"pending bytes go before a large write", {10, kBuffer + 1}, {10, kBuffer + 1}, {10, kBuffer + 1}},
      {"nothing written, nothing flushed", {}, {}, {}},
  };
  std::vector<char> data(kBuffer + 1, 'x');
  for (const auto& c : cases) {
    TempFolder dir;
    RecordingFileSystem fs;
    // Declared after the file system, so it is destroyed before it and its last write can still be
    // recorded.
    CFileBuffered file(fs);
    file.Create(dir.WideChild("state"), GenericRead | GenericWrite, FileShareRead | FileShareWrite);
    int64_t total = 0;
    for (int64_t piece : c.pieces) {
      EXPECT_EQ(file.Write(data.data(), piece), piece) << c.what;
      total += piece;
    }
    EXPECT_EQ(fs.writes, c.beforeClose) << c.what;
    EXPECT_TRUE(file.Close()) << c.what;
    EXPECT_EQ(fs.writes, c.afterClose) << c.what;
    EXPECT_EQ(static_cast<int64_t>(dir.ReadFile("state").size()), total) << c.what;
  }
}

TEST(CFileBuffered, TheDestructorFlushesAndAClone) {
  TempFolder dir;
  {
    CFileBuffered file;
    file.Create(dir.WideChild("f"), GenericRead | GenericWrite, 3);
    file.Write("abc", 3);
    std::unique_ptr<CFileBase> clone = file.Clone();
    // The three bytes are still in the first object's buffer, so the file on disk is empty at this
    // point.
    EXPECT_EQ(clone->GetRemainingLength(), 0) << "a clone does not see buffered bytes";
  }
  EXPECT_EQ(dir.ReadFile("f"), "abc");
}

TEST(CFileBuffered, AFailedFlushIsReportedByClose) {
  TempFolder dir;
  KeptoraTest::FaultInjectingFileSystem fs;
  CFileBuffered file(fs);
  file.Create(dir.WideChild("f"), GenericRead | GenericWrite, 3);
  file.Write("0123456789", 10);
  // Armed after the write, which only filled the buffer. The flush then finds room for 4 of the 10
  // bytes.
  fs.spaceLeft = 4;
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(file.BufferedCount(), 10) << "unwritten bytes stay buffered";
  EXPECT_FALSE(file.Close()) << "lost bytes are not reported as a clean close";
}

TEST(CFileBuffered, AFailedPendingWriteRaises) {
  TempFolder dir;
  KeptoraTest::FaultInjectingFileSystem fs;
  CFileBuffered file(fs);
  file.Create(dir.WideChild("f"), GenericRead | GenericWrite, 3);
  file.Write("0123456789", 10);
  fs.spaceLeft = 0;
  std::vector<char> big(kBuffer, 'y');
  // The 10 pending bytes and a full buffer's worth don't fit together, so the pending ones must go
  // out first, and there is no room for them. Write raises here, where Flush returns false.
  EXPECT_THROW(file.Write(big.data(), kBuffer), OstrelException);
}

}  // namespace
