// The period's counts, which the upload workers, the crawler and the status
// tick touch at once: no increment may be lost to a save or to the start of
// a new period.
#include "config/BackupStatistics1.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace {

using KeptoraNative::Model::BackupStatistics1;

// An archive that saves by calling `during` for each value it takes, as if
// another thread counted while the save went on.
struct CountingWhileSaved {
  using is_loading = std::false_type;
  using is_saving = std::true_type;
  std::function<void()> during;
  template <class T>
  CountingWhileSaved& operator&(const T&) {
    during();
    return *this;
  }
};

TEST(BackupStatistics1, ASaveLosesNoIncrementMadeWhileItRuns) {
  BackupStatistics1 statistics;
  statistics.numFilesSuccess = 5;
  CountingWhileSaved archive{[&] { statistics.numFilesSuccess += 1; }};
  statistics.serialize(archive, 0);
  // Twelve values saved, each with an increment meanwhile.
  EXPECT_EQ(int64_t{statistics.numFilesSuccess}, 5 + 12);
}

TEST(BackupStatistics1, ANewPeriodTakesEveryCountAndStartsAtZero) {
  BackupStatistics1 statistics;
  statistics.numFilesSuccess = 7;
  statistics.numSegmentsFailed = 3;
  statistics.dateCrawlingLastFinished = KeptoraNative::Utility::DateTime(99);
  const BackupStatistics1 ended = statistics.TakeForNewPeriod();
  EXPECT_EQ(int64_t{ended.numFilesSuccess}, 7);
  EXPECT_EQ(int64_t{ended.numSegmentsFailed}, 3);
  EXPECT_EQ(ended.dateCrawlingLastFinished.Raw(), 99);
  EXPECT_EQ(int64_t{statistics.numFilesSuccess}, 0);
  EXPECT_EQ(int64_t{statistics.numSegmentsFailed}, 0);
  EXPECT_FALSE(statistics.dateCrawlingLastFinished.IsSet());
  EXPECT_TRUE(statistics.dateBackupSessionStart.IsSet()) << "the new period starts now";
}

}  // namespace
