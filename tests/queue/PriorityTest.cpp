/*
 * Pins ComputePriority to hand-worked sums of its terms: age of the last write, kind of file,
 * backup history, folder and size. Inputs builds a never-backed-up file as seen from the fixed
 * kNow, and single cases then change one or two fields before scoring.
 */
#include "queue/Priority.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace KeptoraNative::Model;
using KeptoraNative::Utility::DateTime;

const DateTime kNow = DateTime::FromUnix(1'700'000'000);

// The inputs keep a view of the path: only a literal outlives every case.
PriorityInputs Inputs(const wchar_t* path, int64_t size, int64_t modifiedSecondsAgo) {
  PriorityInputs in;
  in.path = path;
  in.size = size;
  in.lastWriteTime = kNow.AddSeconds(-modifiedSecondsAgo);
  in.cycleBegun = kNow.AddSeconds(-3600);
  return in;
}

TEST(Priority, ScoresAsTheFormulaSays) {
  struct Case {
    const char* what;
    PriorityInputs in;
    double expected;
  };
  // The age term is 10 / log10(age in seconds + 10), so one second gives 10 / log10(11), about
  // 9.60. A write time in the future counts as age 0, which gives 10 / log10(10) = 10.
  const double recency1 = 10 / std::log10(11.0);
  PriorityInputs hot = Inputs(L"/d/a.txt", 1, 1);
  hot.lastBackupTime = kNow.AddSeconds(-90);
  hot.successStreak = 21;
  PriorityInputs futureWrite = Inputs(L"/d/a.bin", 1, -50);
  const Case cases[] = {
      {"1-byte text file changed a second ago", Inputs(L"/d/a.txt", 1, 1), recency1 + 3 + 1000 + 1 + 0},
      {"a link file", Inputs(L"/d/x.lnk", 1, 1), recency1 - 120 + 1000 + 1},
      {"under a cache folder", Inputs(L"/d/Cache/a.bin", 1, 1), recency1 + 1000},
      {"half the large-file size", Inputs(L"/d/a.bin", 5'242'880, 1), recency1 + 1000 + 1 + 0.5},
      {"a large file", Inputs(L"/d/a.bin", 20'000'000, 1), recency1 + 1000 + 1 + 1},
      {"a write time in the future", futureWrite, 10 + 1000 + 1},
      {"hot", hot, 0 + 3 + (1 - 1 / std::log10(100.0)) + 1},
  };
  for (const auto& c : cases) EXPECT_NEAR(ComputePriority(c.in, {}, kNow), c.expected, 1e-3) << c.what;
  EXPECT_NEAR(ComputePriority(Inputs(L"/d/a.txt", 1, 1), {}, kNow), 1013.60, 0.005);
}

TEST(Priority, EachLoweringOfTheExtensionCostsTenPercent) {
  // The upper-case extension has to match the lower-case key "doc". Two lowerings multiply the
  // score by 0.9 twice, hence 0.81, while the entry for "txt" leaves it alone.
  PriorityInputs in = Inputs(L"/d/Letter.DOC", 1, 1);
  float plain = ComputePriority(in, {}, kNow);
  EXPECT_NEAR(ComputePriority(in, {{L"doc", 2}}, kNow), plain * 0.81, 1e-3);
  EXPECT_FLOAT_EQ(ComputePriority(in, {{L"txt", 5}}, kNow), plain);
}

}  // namespace
