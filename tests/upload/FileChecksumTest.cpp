/*
 * Checks the upload checksum from both sides: the digest it gives for content of known sizes, and
 * its refusal to give one when the file is missing, changes or fails during reading. The same
 * bytes go through the in-memory and the on-disk overload, which must agree. The failure cases
 * pass in a file system wrapper that disturbs the reads.
 */
#include "upload/FileChecksum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "platform/FileSystemWrapper.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using KeptoraNative::Model::FileChecksum;

// Repeats every 251 bytes, which does not divide 500,000: the last 2,000,000 bytes of the largest
// case begin 8 steps into the pattern (value 56), so hashing the first 2,000,000 instead would
// give another digest.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 251);
  return bytes;
}

// Below 2,000,000 bytes the content is hashed as it is; from there on its
// last 2,000,000 bytes and its length in 30 zero-padded digits. The
// expected digests were computed independently of this code.
TEST(FileChecksum, MemoryAndFileGiveTheDigestOfTheRule) {
  struct Case {
    size_t size;
    const wchar_t* expected;
  };
  // The sizes sit on both sides of the threshold: 1,999,999 is the last hashed plainly, 2,000,000
  // the first with its length added, and 2,500,000 the one whose first 500,000 bytes are left out.
  const Case cases[] = {
      {0, L"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {3, L"75550941124B46EB4161D17AC200C05C4FC03CE7"},
      {1'999'999, L"B3F9D2B49D9AF5504955CB45C6C8B54C3DD386FB"},
      {2'000'000, L"B469D561D6AD4F71E705664D3595B558C728C99D"},
      {2'500'000, L"0B870E4E7A7076F874243ED5A06E0BC368781218"},
  };
  KeptoraTest::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> bytes = Pattern(c.size);
    EXPECT_EQ(FileChecksum(bytes), c.expected);
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the checksum opens it.
    std::ofstream(dir.Child("f"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto result = FileChecksum(dir.WideChild("f"));
    EXPECT_EQ(result.checksum, c.expected);
    EXPECT_EQ(result.size, static_cast<int64_t>(c.size));
    EXPECT_TRUE(result.lastWriteTime.IsSet());
  }
  // The published SHA-1 example for "abc", a check that does not depend on Pattern.
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(FileChecksum(abc), L"A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// Appends to the real file whenever the engine reads from it, as another
// program writing the file during the hash would.
class GrowingFileSystem : public Platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  Platform::Status OpenExisting(const std::string& path, Platform::Access access,
                                std::unique_ptr<Platform::File>* file) override {
    std::unique_ptr<Platform::File> opened;
    Platform::Status status = FileSystemWrapper::OpenExisting(path, access, &opened);
    // Only a successful open is wrapped; a failed one leaves `*file` alone and passes its status
    // on.
    if (status.ok()) *file = std::make_unique<Growing>(std::move(opened), path);
    return status;
  }

 private:
  class Growing : public Platform::FileWrapper {
   public:
    Growing(std::unique_ptr<Platform::File> target, std::string path)
        : FileWrapper(std::move(target)), path_(std::move(path)) {}
    Platform::Status Read(void* buffer, size_t length, size_t* bytesRead) override {
      // Reads before appending, so the caller gets the old content while the file grows behind it:
      // 1000 bytes become 1004 after the first read, and each further read adds 4 more.
      Platform::Status status = FileWrapper::Read(buffer, length, bytesRead);
      std::ofstream(path_, std::ios::binary | std::ios::app) << "more";
      return status;
    }

   private:
    std::string path_;
  };
};

// No checksum comes out of a file that cannot be read whole as one version.
TEST(FileChecksum, UnreadableOrChangingFilesRaise) {
  KeptoraTest::TempFolder dir;
  EXPECT_THROW(FileChecksum(dir.WideChild("missing")), Ostrel::FileNotFoundException);

  dir.WriteFile("growing", std::string(1000, 'g'));
  GrowingFileSystem growing(Platform::FileSystem::Default());
  EXPECT_THROW(FileChecksum(dir.WideChild("growing"), growing), Ostrel::KeptoraFileAccessWhileReadingException);

  // Three times the 100,000 bytes set below, so the fault falls inside the file.
  dir.WriteFile("shrinking", std::string(300'000, 's'));
  KeptoraTest::FaultInjectingFileSystem shrinking;
  shrinking.vanishAfterBytes = 100'000;
  EXPECT_THROW(FileChecksum(dir.WideChild("shrinking"), shrinking), Ostrel::KeptoraFileAccessWhileReadingException);

  // A new wrapper, so that the read error is the only fault set on it.
  KeptoraTest::FaultInjectingFileSystem failing;
  failing.readErrors = true;
  EXPECT_THROW(FileChecksum(dir.WideChild("shrinking"), failing), Ostrel::KeptoraFileAccessWhileReadingException);
}

}  // namespace
