// The file in flight as the engine's notifications tell it.
#include <gtest/gtest.h>

#include "ipc/PipeMessageCodec.h"
#include "tools/keptoractl/FileInFlight.h"

namespace Keptoractl {
namespace {

using namespace KeptoraNative::Ipc;

ReceivedMessage Message(const std::string& bytes) { return *ReceivedMessage::Check(bytes); }

FileNotification Note(int32_t kind, const std::wstring& path) {
  FileNotification note;
  note.kind = kind;
  note.path = path;
  return note;
}

TEST(FileInFlight, AFileIsSentFromItsBeginningUntilItsResult) {
  FileInFlight flight;
  EXPECT_FALSE(flight.sending());
  EXPECT_TRUE(flight.Take(Message(BuildFileNotification(Note(0, L"/a")))));
  EXPECT_TRUE(flight.sending());
  EXPECT_EQ(flight.path(), L"/a");
  EXPECT_EQ(flight.fraction(), 0);
  flight.Take(Message(BuildProgress(L"/a", 0.5f)));
  EXPECT_EQ(flight.fraction(), 0.5);
  // Another file's result leaves this one in flight.
  flight.Take(Message(BuildFileNotification(Note(1, L"/b"))));
  EXPECT_TRUE(flight.sending());
  // Its own result completes it: still named, no longer sent.
  flight.Take(Message(BuildFileNotification(Note(1, L"/a"))));
  EXPECT_FALSE(flight.sending());
  EXPECT_EQ(flight.path(), L"/a");
  EXPECT_EQ(flight.fraction(), 1);
  EXPECT_FALSE(flight.Take(Message(BuildHeaderOnly(kBackupSuspended))));
}

TEST(FileInFlight, AFractionOutOfRangeIsClamped) {
  FileInFlight flight;
  flight.Take(Message(BuildProgress(L"/a", 7.0f)));
  EXPECT_EQ(flight.fraction(), 1);
  flight.Take(Message(BuildProgress(L"/a", -2.0f)));
  EXPECT_EQ(flight.fraction(), 0);
}

}  // namespace
}  // namespace Keptoractl
