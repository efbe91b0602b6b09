/*
 * Checks that shadow copy requests take turns through a shared flag. The first test runs two
 * requests on two threads, over a file system that stalls the first copy at its clone step until
 * the other request shows itself, so a missing turn would appear as two copies under way at once.
 * The second test uses one thread and a flag it has already taken to see when a wait is given up.
 */
#include "service/shadowcopy/ShadowCopyFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/FileSystemWrapper.h"
#include "tests/shadowcopy/ShadowCopyFixture.h"

namespace {

using KeptoraNative::ShadowCopyFlag;
using KeptoraNative::ShadowCopyTurn;
using Ostrel::Text::Utf8ToWide;

// Counts the copies under way, from the making of a work folder to its
// removal, and keeps the first copy inside until the other request is seen
// waiting for its turn, or is seen copying too.
class OverlapRecorder : public Platform::FileSystemWrapper {
 public:
  OverlapRecorder() : FileSystemWrapper(Platform::FileSystem::Default()) {}

  Platform::Status CreateUniqueDirectory(const std::string& folder, const std::string& prefix,
                                         std::string* path) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      mostAtOnce = std::max(mostAtOnce, ++underWay_);
    }
    // Wakes a copy stalled in CloneFile, so an overlap ends its wait at once instead of after the
    // 30 seconds.
    changed_.notify_all();
    return FileSystemWrapper::CreateUniqueDirectory(folder, prefix, path);
  }
  Platform::Status RemoveDirectory(const std::string& path) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      --underWay_;
    }
    return FileSystemWrapper::RemoveDirectory(path);
  }
  Platform::Status CloneFile(Platform::File& source, Platform::File& destination) override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!heldOnce_) {
        heldOnce_ = true;
        // The wait lets go of the lock, so the other thread can get in to set what the condition
        // reads. The condition is also tested before sleeping, so a notice that came early is not
        // lost. The result is false only if 30 seconds pass without either sign.
        otherSeen = changed_.wait_for(hold, std::chrono::seconds(30), [this] { return waiting_ || underWay_ > 1; });
      }
    }
    return FileSystemWrapper::CloneFile(source, destination);
  }

  // Called by a request that found the flag taken.
  void NoteWaiting() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      waiting_ = true;
    }
    changed_.notify_all();
  }

  int mostAtOnce = 0;
  bool otherSeen = false;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int underWay_ = 0;
  bool heldOnce_ = false;
  bool waiting_ = false;
};

class ShadowCopyTurns : public KeptoraTest::ShadowCopyFixture {};

TEST_F(ShadowCopyTurns, TwoRequestsFromTwoThreadsRunOneAfterTheOther) {
  files_.WriteFile("a.txt", "first file");
  files_.WriteFile("b.txt", "second file");
  const std::string destinations[] = {NewDestination(), NewDestination()};
  OverlapRecorder recorder;
  auto copier = Copier(recorder);
  ShadowCopyFlag flag;
  bool copied[2] = {false, false};
  auto request = [&](int i, const char* name) {
    ShadowCopyTurn turn(flag, [&] {
      recorder.NoteWaiting();
      return false;
    });
    // The turn lives to the end of the lambda, so the flag stays taken for the whole copy.
    if (turn.held()) copied[i] = copier.ShadowCopyFile(files_.WideChild(name), Utf8ToWide(destinations[i]));
  };
  std::thread first(request, 0, "a.txt");
  std::thread second(request, 1, "b.txt");
  first.join();
  second.join();

  // Without this, a count of one could just mean that the two requests never met.
  EXPECT_TRUE(recorder.otherSeen);
  EXPECT_EQ(recorder.mostAtOnce, 1);
  EXPECT_TRUE(copied[0] && copied[1]);
  EXPECT_EQ(KeptoraTest::ReadWhole(destinations[0]), "first file");
  EXPECT_EQ(KeptoraTest::ReadWhole(destinations[1]), "second file");
  EXPECT_TRUE(flag.TryTake()) << "given back after both";
}

TEST(ShadowCopyFlagWait, IsGivenUpWhenTheRequestIsCancelled) {
  ShadowCopyFlag flag;
  ASSERT_TRUE(flag.TryTake());
  int asked = 0;
  {
    // The first question gets 1 == 2, false, and the wait goes on; the second gets 2 == 2, true,
    // and ends it.
    ShadowCopyTurn turn(flag, [&] { return ++asked == 2; });
    EXPECT_FALSE(turn.held());
  }
  EXPECT_EQ(asked, 2) << "asked again after a wait";
  EXPECT_FALSE(flag.TryTake()) << "a cancelled wait leaves the holder's flag alone";
  flag.Release();
  // The answer true would give up at once, so a held turn shows that the question was not put.
  ShadowCopyTurn turn(flag, [] { return true; });
  EXPECT_TRUE(turn.held()) << "a free flag is taken without asking";
}

}  // namespace
