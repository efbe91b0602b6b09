/*
 * Supplies inputs for tests of the backup history: a statistics interface whose answers derive
 * from a seed, a cycle record filled from those answers, and a HistorySources implementation whose
 * answers are plain public members. SampleRecord hands a FixedFigures to the
 * BackupStatusStatistics2Static constructor, which is how the live interface becomes part of a
 * finished record. The same seed gives the same field values again, so a test can rebuild the
 * record it expects instead of keeping the first one.
 */
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "history/BackupCycle.h"
#include "history/HistorySources.h"

namespace KeptoraTest {

using KeptoraNative::Model::BackupCycleRecord;
using KeptoraNative::Model::BackupStatistics1;
using KeptoraNative::Model::BackupStatusStatistics2Static;
using KeptoraNative::Model::FileBackupStatus;

// Live figures of a fixed value, told apart by `seed`.
class FixedFigures final : public KeptoraNative::Model::IBackupStatusStatistics2 {
 public:
  explicit FixedFigures(int seed) : seed_(seed) {}
  int64_t FilesBackedUp() override { return seed_ + 1; }
  int64_t FilesEverBackedUp() override { return seed_ + 2; }
  // 2^40 needs more than 32 bits: narrowed to 32 bits on the way, the value would shrink to the
  // bare seed and a comparison would show it.
  int64_t BytesToBackup() override { return (int64_t{1} << 40) + seed_; }
  int64_t BytesBackedUp() override { return seed_ + 4; }
  int64_t NumFiles() override { return seed_ + 5; }
  double CurrentBytesPerSecIntraTransfer() override { return -1; }
  double CurrentBytesPerSec() override { return 1234.5 + seed_; }
  std::wstring TimeToFinishString() override { return L"3 hours " + std::to_wstring(seed_); }
  std::vector<std::wstring> BackupFolders() override { return {L"/home/ana", L"/srv/Fotos été"}; }
  std::vector<std::wstring> ExcludeFolders() override { return {L"/home/ana/.cache"}; }

 private:
  int seed_;
};

// A cycle with every field set, told apart by `seed`: names beyond ASCII,
// an undecodable byte (kept as U+DC80 + byte), characters XML escapes.
inline BackupCycleRecord SampleRecord(int seed) {
  using KeptoraNative::Utility::DateTime;
  BackupCycleRecord record;
  // The begin and completion values move together with the seed, so they stay 100,000,000 units
  // apart whichever record is built.
  record.timeBegun = DateTime(134'000'000'000'000'000 + seed);
  record.TimeCompleted = DateTime(134'000'000'100'000'000 + seed);
  // The remainder keeps the status within 0 to 4 for a seed of zero or more: seed 7 gives 2. A
  // negative seed would give a negative remainder, outside that range.
  record.Status = static_cast<KeptoraNative::Model::CycleStatus>(seed % 5);
  record.StatisticsAtCompletion.dateBackupSessionStart = DateTime(133'000'000'000'000'000 + seed);
  record.StatisticsAtCompletion.dateCrawlingLastFinished = DateTime(2);
  record.StatisticsAtCompletion.numFilesSuccess = 100000 + seed;
  record.StatisticsAtCompletion.numSegmentsFailed = -1;
  FixedFigures figures(seed);
  record.RunningStatisticsAtCompletion = BackupStatusStatistics2Static(figures);
  // The second path ends in 0xDC80 + 0xFF = U+DD7F, a low surrogate with no partner. That is no
  // valid Unicode character, so a writer needs a rule of its own to bring it back unchanged.
  record.ReportedFailures = {
      FileBackupStatus{L"/home/ana/Été/<a & b>.doc", 4096, DateTime(134'000'000'000'000'009), 3, 9},
      FileBackupStatus{std::wstring(L"/home/ana/raw") + wchar_t(0xDC80 + 0xFF), 0, DateTime(), 21, 8},
  };
  return record;
}

// Sources the test sets; the counts may be read and changed from any thread.
struct FakeSources final : KeptoraNative::Model::HistorySources {
  // Handed out by reference, so what a caller changes shows in `live`; the snapshot and the
  // failures go out as copies.
  BackupStatistics1& LiveStatistics() override { return live; }
  BackupStatusStatistics2Static StatusSnapshot() override { return snapshot; }
  std::vector<FileBackupStatus> FailureRecords() override { return failures; }
  int64_t PendingFiles() override { return pending; }
  int64_t DoneFiles() override { return done; }
  void PublishBackupComplete() override { ++published; }
  void NewBackupCycle() override { ++newCycles; }

  BackupStatistics1 live;
  BackupStatusStatistics2Static snapshot;
  std::vector<FileBackupStatus> failures;
  std::atomic<int64_t> pending{0};
  std::atomic<int64_t> done{0};
  std::atomic<int> published{0};
  std::atomic<int> newCycles{0};
};

}  // namespace KeptoraTest
