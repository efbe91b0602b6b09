#include "foundation/CMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/CFile.h"
#include "foundation/Exceptions.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ExceptionText.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace PloverFiles;
using KeptoraTest::MessageOf;
using KeptoraTest::TempFolder;

TEST(CMemoryFile, ReadsAreClampedToTheSize) {
  char bytes[] = "0123456789";
  CMemoryFile file(bytes, 10);
  char out[16] = {};
  EXPECT_EQ(file.Read(out, 4), 4);
  EXPECT_EQ(file.GetRemainingLength(), 6);
  EXPECT_EQ(file.Read(out, 16), 6) << "a read across the end stops at the end";
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_EQ(file.Read(out, 1), 0) << "a read at the end returns nothing";
  EXPECT_EQ(file.Seek(0, SeekEnd), 10);
  EXPECT_EQ(file.Seek(-3, SeekCurrent), 7);
  EXPECT_EQ(file.Seek(0, 9), 7) << "an unknown origin leaves the position";
  EXPECT_EQ(file.Seek(-5, SeekBegin), -5);
  EXPECT_EQ(file.Read(out, 4), 0) << "nothing before the start is read";
}

TEST(CMemoryFile, UnknownSizeIsUnbounded) {
  char bytes[64];
  std::memset(bytes, 'z', sizeof bytes);
  CMemoryFile file(bytes, 0x7FFFFFFF);
  EXPECT_TRUE(file.IsUnbounded());
  EXPECT_EQ(file.GetSize(), 0);
  char out[32];
  EXPECT_EQ(file.Read(out, 32), 32) << "reads are not clamped to the stored size 0";
  EXPECT_EQ(file.Seek(0, SeekEnd), 32) << "SeekEnd does nothing";
  EXPECT_EQ(file.GetRemainingLength(), 0);
}

TEST(CMemoryFile, WritesAppendAndCloningIsRefused) {
  CMemoryFileAutoClose file;
  char out[8];
  EXPECT_EQ(file.Read(out, 8), 0) << "an empty memory file has nothing to read";
  EXPECT_EQ(file.Write("abc", 3), 3);
  EXPECT_EQ(file.Write("de", 2), 2);
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.Seek(0, SeekBegin), 0);
  EXPECT_EQ(file.GetRemainingLength(), 5);
  EXPECT_EQ(file.Read(out, 8), 5);
  EXPECT_EQ(std::string(out, 5), "abcde");
  EXPECT_EQ(MessageOf([&] { file.Clone(); }), L"Not implemented");
  file.Seek(10, SeekBegin);
  EXPECT_EQ(MessageOf([&] { file.Write("x", 1); }), L"Error writing to file") << "a write past the end";
}

TEST(CMemoryFile, WrappedBytesAreNeverWrittenOrReallocated) {
  for (int64_t size : {int64_t{4}, CMemoryFile::kUnknownSize}) {
    char* bytes = static_cast<char*>(std::malloc(4));
    std::memcpy(bytes, "wxyz", 4);
    {
      CMemoryFile file(bytes, size);
      file.Seek(0, SeekEnd);
      EXPECT_EQ(MessageOf([&] { file.Write("more", 4); }), L"Error writing to file") << size;
    }
    EXPECT_EQ(std::string(bytes, 4), "wxyz") << size;
    std::free(bytes);  // still the caller's block: a reallocation would have freed it
  }
}

TEST(CMemoryFile, LoadsWhatRemainsOfAFileAndRestoresItsPosition) {
  TempFolder dir;
  dir.WriteFile("f", "header:payload");
  CFile source;
  source.Open(dir.WideChild("f"), GenericRead, FileShareRead);
  source.Seek(7, SeekBegin);
  CMemoryFileAutoClose memory;
  memory.LoadFromFile(source);
  EXPECT_EQ(source.GetPosition(), 7);
  ASSERT_EQ(memory.GetSize(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.GetData()), 7), "payload");
  EXPECT_EQ(memory.GetPosition(), 0);

  CMemoryFileAutoClose whole(dir.WideChild("f"));
  EXPECT_EQ(whole.GetSize(), 14);
}

TEST(CMemoryFile, LoadingFailuresRaiseAndHandOutNothing) {
  TempFolder dir;
  dir.WriteFile("empty", "");
  dir.WriteFile("shrinking", "0123456789");
  const std::wstring kLoadError = L"Error loading file into memory file";
  EXPECT_EQ(MessageOf([&] { CMemoryFileAutoClose file(dir.WideChild("empty")); }), kLoadError);
  EXPECT_EQ(MessageOf([&] { CMemoryFileAutoClose file(dir.WideChild("absent")); }),
            L"Error opening file: " + dir.WideChild("absent"));

  KeptoraTest::FaultInjectingFileSystem fs;
  fs.vanishAfterBytes = 4;
  CMemoryFileAutoClose memory;
  memory.Write("old", 3);
  CFile source(fs);
  source.Open(dir.WideChild("shrinking"), GenericRead, FileShareRead);
  EXPECT_EQ(MessageOf([&] { memory.LoadFromFile(source); }), kLoadError);
  EXPECT_EQ(memory.GetSize(), 3) << "a short read leaves the memory file as it was";
}

}  // namespace
