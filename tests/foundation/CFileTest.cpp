/*
 * Covers opening, creating, reading, writing, seeking and cloning of an unbuffered file, with real
 * files in a temporary folder and injected faults for the error paths. Failures to open or write
 * raise an exception with a fixed text, while failures to read return 0, just as the end of the
 * file does. A clone uses the same open file as its original, position included, and that sharing
 * decides how long it can be used.
 */
#include "foundation/CFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ExceptionText.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace PloverFiles;
using KeptoraTest::FaultInjectingFileSystem;
using KeptoraTest::MessageOf;
using KeptoraTest::TempFolder;

TEST(CFile, OpenMissingRaisesWithTheName) {
  TempFolder dir;
  CFile file;
  std::wstring name = dir.WideChild("absent.dat");
  EXPECT_EQ(MessageOf([&] { file.Open(name, GenericRead, FileShareRead); }), L"Error opening file: " + name);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close()) << "closing an object without a file is harmless";
  // With no file open the call returns before it touches the buffer, so the null pointer does no
  // harm.
  EXPECT_EQ(file.Read(nullptr, 10), 0);
  EXPECT_EQ(file.Seek(0, SeekCurrent), -1);
}

TEST(CFile, WritesReadsAndReportsTheRemainingLength) {
  TempFolder dir;
  std::wstring name = dir.WideChild("f.bin");
  {
    CFile out;
    out.Create(name, GenericRead | GenericWrite, FileShareRead | FileShareWrite);
    EXPECT_EQ(out.Write("0123456789", 10), 10);
    EXPECT_TRUE(out.Close());
    EXPECT_TRUE(out.Close()) << "a second close is harmless";
  }
  CFile in;
  in.Open(name, GenericRead, FileShareRead);
  EXPECT_EQ(in.GetRemainingLength(), 10);
  char buffer[4];
  EXPECT_EQ(in.Read(buffer, 4), 4);
  EXPECT_EQ(in.GetRemainingLength(), 6);
  EXPECT_EQ(in.GetPosition(), 4) << "the remaining length leaves the position alone";
  // Two bytes back from the end of ten is position 8. The next read asks for 4 and gets the 2 that
  // are left, and the one after that gets 0.
  EXPECT_EQ(in.Seek(-2, SeekEnd), 8);
  EXPECT_EQ(in.Read(buffer, 4), 2);
  EXPECT_EQ(in.Read(buffer, 4), 0);
}

TEST(CFile, DeletingACloneLeavesTheOriginalOpen) {
  TempFolder dir;
  dir.WriteFile("f", "abcdef");
  CFile file;
  file.Open(dir.WideChild("f"), GenericRead, FileShareRead);
  {
    std::unique_ptr<CFileBase> clone = file.Clone();
    char c;
    // This one read moves the position for both objects, so the original goes on at 'b' and finds
    // 5 of the 6 bytes.
    EXPECT_EQ(clone->Read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
  }
  char rest[8];
  EXPECT_EQ(file.Read(rest, 8), 5) << "the clone shared the position";
  EXPECT_EQ(std::string(rest, 5), "bcdef");
}

// The clone does not keep the file open by itself. Once the original is gone its reads return 0,
// which looks like the end of the file, and only a write makes the loss known.
TEST(CFile, ACloneMayOutliveItsOriginal) {
  TempFolder dir;
  dir.WriteFile("f", "abcdef");
  std::unique_ptr<CFileBase> clone;
  {
    CFile file;
    file.Open(dir.WideChild("f"), GenericRead, FileShareRead);
    clone = file.Clone();
  }
  char c;
  EXPECT_EQ(clone->Read(&c, 1), 0) << "the original closed the file; the clone reads nothing, and nothing freed";
  EXPECT_EQ(MessageOf([&] { clone->Write("x", 1); }), L"Error writing to file");
}

TEST(CFile, WriteFailuresRaiseAndReadFailuresReturnZero) {
  TempFolder dir;
  struct Case {
    const char* what;
    void (*arm)(FaultInjectingFileSystem&);
  };
  const Case cases[] = {
      {"disk full", [](FaultInjectingFileSystem& fs) { fs.spaceLeft = 3; }},
      {"short write", [](FaultInjectingFileSystem& fs) { fs.shortWrites = true; }},
  };
  for (const auto& c : cases) {
    FaultInjectingFileSystem fs;
    CFile file(fs);
    file.Create(dir.WideChild("out"), GenericWrite, 0);
    // The fault is set after Create, so the file opens normally and it is the write that fails.
    // Both a full disk and a write that stops short must raise, as a partial write is not reported
    // through the return value.
    c.arm(fs);
    EXPECT_EQ(MessageOf([&] { file.Write("0123456789", 10); }), L"Error writing to file") << c.what;
  }

  dir.WriteFile("in", "data");
  FaultInjectingFileSystem fs;
  CFile file(fs);
  file.Open(dir.WideChild("in"), GenericRead, FileShareRead);
  // Set after the file is open. The 0 returned below is therefore a read error, although the file
  // holds four bytes.
  fs.readErrors = true;
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0);

  // The open failure is tried on a second object, and the message is the same as for a file that
  // doesn't exist, so the text doesn't tell the causes apart.
  fs.openFails = true;
  CFile denied(fs);
  EXPECT_EQ(MessageOf([&] { denied.Open(dir.WideChild("in"), GenericRead, 0); }),
            L"Error opening file: " + dir.WideChild("in"));
}

TEST(CFile, ANameThatIsNotUtf8ReachesTheDiskByteForByte) {
  TempFolder dir;
  const std::string rawName = "caf\xE9 \xFF.txt";
  // The bytes E9 and FF can't be decoded as UTF-8 here, so the wide name must carry them in a form
  // that turns back into the same bytes when the file is created.
  std::wstring name = Ostrel::Text::Utf8ToWide(dir.Child(rawName));
  CFile file;
  file.Create(name, GenericWrite, 0);
  file.Write("x", 1);
  file.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Child(rawName)));
  CFile again;
  again.Open(name, GenericRead, FileShareRead);
  // The one byte written before is found again, so the second open reached the same file through
  // the same wide name.
  EXPECT_EQ(again.GetRemainingLength(), 1);
}

}  // namespace
