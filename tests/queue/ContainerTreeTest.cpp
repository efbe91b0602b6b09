/*
 * Checks the tree that keeps a queue's file records in priority order and, over the same paths,
 * the list of folders still to be crawled. Records go in through Put with a priority and a size.
 * The tests then read them back three ways: as a walk in index order, as running totals, and as
 * the folders the work list hands out. Much of the weight lies on changes in between, such as a
 * moved priority, a removed folder, or a file and a folder trading one path, because index, totals
 * and work list must all follow. Each test or table case builds its own tree, so nothing carries
 * over between them.
 */
#include "queue/NativeBackupQueueContainerTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/queue/WorkList.h"

namespace {

using namespace KeptoraNative;
using Utility::DateTime;

// The default size of 10 enters the byte totals, so a test that checks TotalBytes after a call
// without a size counts 10 for that record.
FileQueueInfo Record(const std::wstring& path, float priority, int64_t size = 10) {
  FileQueueInfo info;
  info.path = path;
  info.priority = priority;
  info.size = size;
  return info;
}

// Lists the paths in the order of the priority index, highest priority first, which lets one
// comparison check both which records exist and how they rank.
std::vector<std::wstring> Order(NativeBackupQueueContainerTree& tree) {
  std::vector<std::wstring> paths;
  tree.ForEachRecord([&paths](const FileQueueInfo& info) { paths.push_back(info.Path()); });
  return paths;
}

using KeptoraTest::DrainDirectories;

// Arrival order decides only among equal priorities: 7 goes ahead of both fives although it came
// last.
TEST(ContainerTree, EqualPrioritiesKeepInsertionOrder) {
  NativeBackupQueueContainerTree tree;
  tree.Put(Record(L"/a/one", 5));
  tree.Put(Record(L"/a/two", 5));
  tree.Put(Record(L"/a/three", 7));
  EXPECT_EQ(Order(tree), (std::vector<std::wstring>{L"/a/three", L"/a/one", L"/a/two"}));
  // Only the size differs here (99 instead of 10), so the record is updated where it stands.
  tree.Put(Record(L"/a/one", 5, 99));
  EXPECT_EQ(Order(tree), (std::vector<std::wstring>{L"/a/three", L"/a/one", L"/a/two"}))
      << "the same priority does not move a record";
  // Going to 5.5 and back to 5 is two real moves. The second files the record as a new arrival
  // among the fives, so it ends up behind /a/two.
  tree.Put(Record(L"/a/one", 5.5f));
  tree.Put(Record(L"/a/one", 5));
  EXPECT_EQ(Order(tree), (std::vector<std::wstring>{L"/a/three", L"/a/two", L"/a/one"}))
      << "a changed priority re-inserts behind its equals";
  FileQueueInfo first;
  ASSERT_TRUE(tree.GetFirst(&first));
  EXPECT_EQ(first.Path(), L"/a/three");
  FileQueueInfo at;
  // Positions count from zero: with three records, 2 is the last one and 3 is already out of
  // range.
  ASSERT_TRUE(tree.GetAt(2, &at));
  EXPECT_EQ(at.Path(), L"/a/one");
  EXPECT_FALSE(tree.GetAt(3, &at));
}

// A walk through the queue goes on past the record it stopped at, among its
// equals; a record gone from there (moved to another priority, removed, or
// a folder now) leaves the walk past all of its old equals.
TEST(ContainerTree, AWalkGoesOnPastTheRecordItStoppedAt) {
  NativeBackupQueueContainerTree tree;
  tree.Put(Record(L"/a/high", 9));
  for (const wchar_t* name : {L"/a/1", L"/a/2", L"/a/3", L"/a/4"}) tree.Put(Record(name, 5));
  tree.Put(Record(L"/a/low", 1));
  // The caller passes the priority and path of the record it stopped at, not an index, so the
  // position still means something after the queue has changed.
  const auto after = [&tree](float priority, const std::wstring& path, int64_t count) {
    std::vector<FileQueueInfo> range;
    tree.GetRangeAfter(priority, path, count, &range);
    std::vector<std::wstring> paths;
    for (const FileQueueInfo& info : range) paths.push_back(info.Path());
    return paths;
  };
  using Paths = std::vector<std::wstring>;
  EXPECT_EQ(after(0, L"", 2), (Paths{L"/a/high", L"/a/1"})) << "from the head";
  // The count of 2 ends this range before /a/low. The next call asks for 5 but gets one record,
  // because the queue ends there.
  EXPECT_EQ(after(5, L"/a/2", 2), (Paths{L"/a/3", L"/a/4"}));
  EXPECT_EQ(after(5, L"/a/4", 5), (Paths{L"/a/low"}));
  EXPECT_EQ(after(9, L"/a/high", 1), (Paths{L"/a/1"}));
  FileQueueInfo asked = Record(L"/a/3", 5);
  asked.flags = FileQueueInfo::kUploadWithoutAsking;
  // The priority is still 5, so /a/3 keeps its place between /a/2 and /a/4 and only gains the
  // flag.
  tree.Put(asked);
  std::vector<FileQueueInfo> unasked;
  // The last argument names flags whose records are skipped. Asking for 2 after /a/1 passes over
  // /a/3 and still fills both places, with /a/2 and /a/4.
  tree.GetRangeAfter(5, L"/a/1", 2, &unasked, FileQueueInfo::kUploadWithoutAsking);
  ASSERT_EQ(unasked.size(), 2u);
  EXPECT_EQ(unasked[0].Path(), L"/a/2");
  EXPECT_EQ(unasked[1].Path(), L"/a/4") << "a record with a flag passed over is not counted";
  // At priority 7, /a/2 is no longer among the fives, so a walk that resumes at 5 with this path
  // cannot find its place there. It skips /a/1, /a/3 and /a/4 too, rather than handing out again
  // what it may have passed.
  tree.Put(Record(L"/a/2", 7));
  EXPECT_EQ(after(5, L"/a/2", 5), (Paths{L"/a/low"})) << "moved up: past its old equals";
  tree.Remove(L"/a/3");
  EXPECT_EQ(after(5, L"/a/3", 5), (Paths{L"/a/low"})) << "removed";
  EXPECT_EQ(after(5, L"/a", 5), (Paths{L"/a/low"})) << "a folder";
  EXPECT_EQ(after(5, L"/nowhere/x", 5), (Paths{L"/a/low"}));
}

// One file per group, told apart by extension: .doc counts in group 0, .mp3 in group 1 and .bin in
// group 2. The sizes 100, 1000 and 10 differ so that a wrong total shows which record caused it.
TEST(ContainerTree, TotalsFollowEveryChange) {
  NativeBackupQueueContainerTree tree;
  FileQueueInfo doc = Record(L"/d/report.doc", 1, 100);
  tree.Put(doc);
  tree.Put(Record(L"/d/song.mp3", 1, 1000));
  tree.Put(Record(L"/d/sub/data.bin", 1, 10));
  EXPECT_EQ(tree.Count(), 3);
  EXPECT_EQ(tree.TotalBytes(), 1110);
  EXPECT_EQ(tree.GroupCount(0), 1);
  EXPECT_EQ(tree.GroupCount(1), 1);
  EXPECT_EQ(tree.GroupCount(2), 1);

  // Putting a known path again is an update: the total grows by 150 - 100 = 50, from 1110 to 1160,
  // not by the full 150.
  doc.size = 150;
  tree.Put(doc);
  EXPECT_EQ(tree.TotalBytes(), 1160) << "a larger size adds the difference";
  // The record goes from no backup time to having one, which raises the overall count and that of
  // its group. Replacing one set time by another below must leave both alone.
  doc.lastBackupTime = DateTime::FromUnix(1000);
  tree.Put(doc);
  EXPECT_EQ(tree.CountWithBackupTime(), 1);
  EXPECT_EQ(tree.GroupCountWithBackupTime(0), 1);
  doc.lastBackupTime = DateTime::FromUnix(2000);
  tree.Put(doc);
  EXPECT_EQ(tree.CountWithBackupTime(), 1) << "another backup time is no new one";

  // Takes the 10 bytes of data.bin along with its folder: 1160 - 10 = 1150.
  tree.RemoveDirectory(L"/d/sub");
  EXPECT_EQ(tree.Count(), 2);
  EXPECT_EQ(tree.TotalBytes(), 1150);
  // Remove given a folder's path takes the files below it as well, and every counter has to come
  // back to zero.
  tree.Remove(L"/d");
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(tree.TotalBytes(), 0);
  EXPECT_EQ(tree.CountWithBackupTime(), 0);
  EXPECT_EQ(tree.GroupCount(0), 0);
}

// Put lists each folder on the way to the file for crawling, the root included. AddDirectories
// differs: it lists only the folders it is given, not the ancestors it has to create.
TEST(ContainerTree, FoldersOfPutFilesAreEnumeratedParentsFirst) {
  NativeBackupQueueContainerTree tree;
  tree.Put(Record(L"/x/y/f.txt", 1));
  EXPECT_EQ(DrainDirectories(tree), (std::vector<std::wstring>{L"/", L"/x", L"/x/y"}));
}

TEST(ContainerTree, TheWorkListIsDepthFirstInListingOrder) {
  const PathRules& win = PathRules::Windows();
  NativeBackupQueueContainerTree tree(win);
  tree.AddDirectories({L"C:\\A\\B"}, false, false);
  // Starts as true so that the check for false below proves that NextDirectory writes the flag.
  bool forced = true;
  EXPECT_EQ(tree.NextDirectory(&forced), L"C:\\A\\B") << "new ancestors are not enumerated themselves";
  EXPECT_FALSE(forced);

  // Crawl as the crawler does: add a folder's subfolders, then mark it.
  // The folder said to come next before the mark is the one that does.
  const std::map<std::wstring, std::vector<std::wstring>> listing = {
      {L"C:\\A\\B", {L"C:\\A\\B\\one", L"C:\\A\\B\\two"}},
      {L"C:\\A\\B\\one", {L"C:\\A\\B\\one\\deep"}},
  };
  std::vector<std::wstring> visited;
  std::wstring expected = L"C:\\A\\B";
  // The children must be added before the folder is marked, and NextDirectoryAfter is asked in
  // between, while the folder is still on the list. For C:\A\B it already answers ...\one, which
  // NextDirectory then returns after the mark. Going depth first, ...\one\deep comes before
  // ...\two.
  for (std::wstring dir = L"C:\\A\\B"; !dir.empty(); dir = tree.NextDirectory(&forced)) {
    EXPECT_EQ(dir, expected);
    visited.push_back(dir);
    auto children = listing.find(dir);
    if (children != listing.end()) tree.AddDirectories(children->second, false, false);
    expected = tree.NextDirectoryAfter(dir);
    tree.MarkCrawled(dir);
  }
  EXPECT_EQ(expected, L"") << "the last folder has none after it";
  EXPECT_EQ(visited, (std::vector<std::wstring>{L"C:\\A\\B", L"C:\\A\\B\\one", L"C:\\A\\B\\one\\deep",
                                                L"C:\\A\\B\\two"}));

  // The other letter case and the trailing separator still find the existing node under the
  // Windows rules, and the folders come back in their first spelling. C:\A is now listed itself,
  // though before it was only an ancestor.
  tree.AddDirectory(L"c:\\a\\", false, true);
  EXPECT_EQ(DrainDirectories(tree), (std::vector<std::wstring>{L"C:\\A", L"C:\\A\\B", L"C:\\A\\B\\one",
                                                                L"C:\\A\\B\\one\\deep", L"C:\\A\\B\\two"}))
      << "a recursive re-add brings the folder and everything below back, the folder first";
  tree.AddDirectory(L"C:\\A\\B\\two", true, false);
  EXPECT_EQ(tree.NextDirectory(&forced), L"C:\\A\\B\\two");
  EXPECT_TRUE(forced);
  // A folder on the way to a forced one counts as forced too, while the sibling ...\one and an
  // unknown drive do not.
  EXPECT_TRUE(tree.IsForced(L"C:\\A"));
  EXPECT_FALSE(tree.IsForced(L"C:\\A\\B\\one"));
  EXPECT_FALSE(tree.IsForced(L"D:\\"));
}

TEST(ContainerTree, BulkOperations) {
  NativeBackupQueueContainerTree tree;
  FileQueueInfo failed = Record(L"/q/failed.doc", 3);
  failed.lastResult = 6;
  failed.resultStreak = 2;
  failed.lastFailureTime = DateTime::FromUnix(50);
  tree.Put(failed);
  tree.Put(Record(L"/q/ok.doc", 4));
  tree.Put(Record(L"/q/Other.DOC", 2));
  tree.Put(Record(L"/q/photo.jpg", 1));

  // The extension comes without its dot and matches in any letter case. The priorities become 2
  // for ok.doc, 1.5 for failed.doc and 1 for Other.DOC, which now ties with photo.jpg and must
  // stay ahead of it as before.
  tree.ScalePriority(L"doc", 0.5);
  FileQueueInfo info;
  ASSERT_TRUE(tree.Get(L"/q/Other.DOC", &info));
  EXPECT_FLOAT_EQ(info.priority, 1.0f);
  EXPECT_EQ(Order(tree), (std::vector<std::wstring>{L"/q/ok.doc", L"/q/failed.doc", L"/q/Other.DOC", L"/q/photo.jpg"}))
      << "the rebuilt index keeps the old order among equal priorities";

  // Hands over the failed records and takes them out of the tree, so the caller holds the only
  // copy until it puts them back, as happens next.
  std::vector<FileQueueInfo> taken = tree.TakeFailed();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Path(), L"/q/failed.doc");
  EXPECT_FALSE(tree.Get(L"/q/failed.doc", &info));

  tree.Put(failed);
  // Clears the result, the streak and the failure time but leaves the record queued.
  tree.ResetResultHistory();
  ASSERT_TRUE(tree.Get(L"/q/failed.doc", &info));
  EXPECT_EQ(info.lastResult, 0);
  EXPECT_EQ(info.resultStreak, 0);
  EXPECT_FALSE(info.lastFailureTime.IsSet());

  // The predicate says what to keep: records for which it returns false are removed.
  tree.RemoveUnselected([](const std::wstring& path) { return path.find(L".jpg") != std::wstring::npos; });
  EXPECT_EQ(Order(tree), std::vector<std::wstring>{L"/q/photo.jpg"});
  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  bool forced = false;
  EXPECT_EQ(tree.NextDirectory(&forced), L"");
}

// A path that changes kind on disk takes its new kind in the tree; the node
// of the old kind goes, with whatever was below it.
TEST(ContainerTree, AFileAndAFolderTradePlaces) {
  NativeBackupQueueContainerTree tree;
  tree.Put(Record(L"/k/item", 1));
  tree.AddDirectories({L"/k/item/sub"}, false, false);
  FileQueueInfo info;
  EXPECT_FALSE(tree.Get(L"/k/item", &info)) << "a folder below a file replaces the file";
  EXPECT_EQ(tree.Count(), 0);
  tree.Put(Record(L"/k/item/sub/f.txt", 3, 7));
  // The new file brings its default 10 bytes, and the 7 of f.txt must leave the total with the
  // folder.
  tree.Put(Record(L"/k", 2));
  EXPECT_EQ(tree.Count(), 1) << "a file over a folder replaces the folder and its files";
  EXPECT_EQ(tree.TotalBytes(), 10);
  ASSERT_TRUE(tree.Get(L"/k", &info));
  EXPECT_FALSE(tree.Get(L"/k/item/sub/f.txt", &info));
}

// Both queues keep their trees this way: the pending queue (files and the
// crawl work list) and the done set (records below a path that is now a
// folder). Totals, the priority order and the work list follow the change.
TEST(ContainerTree, ANodeOfTheOtherKindIsReplacedWithItsSubtree) {
  // Each case names one change and the state expected after it: the records in priority order, the
  // byte total, how many have a backup time, one path that must have no record left, and the
  // folders still to be crawled.
  struct Case {
    const char* what;
    std::function<void(NativeBackupQueueContainerTree&)> change;
    std::vector<std::wstring> order;
    int64_t bytes;
    int64_t withBackupTime;
    std::wstring gone;
    std::vector<std::wstring> enumerated;
  };
  // Every case starts from 170 bytes (100 + 10 + 40 + 20) and two records with a backup time.
  // Replacing /k/dir loses 10 + 20 and adds 1000, giving 1140; replacing /k/file loses 100, giving
  // 70, or 71 with the new one-byte record. Either way one backup time goes, since /k/file and
  // a.txt hold one each.
  const Case cases[] = {
      {"a file over a folder",
       [](NativeBackupQueueContainerTree& tree) { tree.Put(Record(L"/k/dir", 8, 1000)); },
       {L"/k/dir", L"/k/other", L"/k/file"},
       1140,
       1,
       L"/k/dir/a.txt",
       {}},
      {"a new file over a folder",
       [](NativeBackupQueueContainerTree& tree) { EXPECT_TRUE(tree.PutIfAbsent(Record(L"/k/dir", 8, 1000))); },
       {L"/k/dir", L"/k/other", L"/k/file"},
       1140,
       1,
       L"/k/dir/sub/b.txt",
       {}},
      {"a record below a file",
       [](NativeBackupQueueContainerTree& tree) { tree.Put(Record(L"/k/file/inner.txt", 3, 1)); },
       {L"/k/dir/a.txt", L"/k/other", L"/k/dir/sub/b.txt", L"/k/file/inner.txt"},
       71,
       1,
       L"/k/file",
       {L"/k/dir/sub/deeper", L"/k/file"}},
      {"a listed folder over a file",
       [](NativeBackupQueueContainerTree& tree) { tree.AddDirectories({L"/k/file"}, false, false); },
       {L"/k/dir/a.txt", L"/k/other", L"/k/dir/sub/b.txt"},
       70,
       1,
       L"/k/file",
       {L"/k/dir/sub/deeper", L"/k/file"}},
      {"a listed folder below a file",
       [](NativeBackupQueueContainerTree& tree) { tree.AddDirectories({L"/k/file/sub"}, false, false); },
       {L"/k/dir/a.txt", L"/k/other", L"/k/dir/sub/b.txt"},
       70,
       1,
       L"/k/file",
       {L"/k/dir/sub/deeper", L"/k/file/sub"}},
      {"a changed folder over a file",
       [](NativeBackupQueueContainerTree& tree) { tree.AddDirectory(L"/k/file", false, true); },
       {L"/k/dir/a.txt", L"/k/other", L"/k/dir/sub/b.txt"},
       70,
       1,
       L"/k/file",
       {L"/k/dir/sub/deeper", L"/k/file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NativeBackupQueueContainerTree tree;
    FileQueueInfo file = Record(L"/k/file", 5, 100);
    file.lastBackupTime = DateTime::FromUnix(1000);
    tree.Put(file);
    FileQueueInfo a = Record(L"/k/dir/a.txt", 7, 10);
    a.lastBackupTime = DateTime::FromUnix(1000);
    tree.Put(a);
    tree.Put(Record(L"/k/other", 6, 40));
    tree.Put(Record(L"/k/dir/sub/b.txt", 4, 20));
    // Empties the work list of the folders that the puts above listed, so that what is enumerated
    // at the end comes from the steps below.
    DrainDirectories(tree);
    // The work list is busy inside the folder: its resume point lies there.
    tree.AddDirectories({L"/k/dir/sub/deeper"}, false, false);
    bool forced = false;
    ASSERT_EQ(tree.NextDirectory(&forced), L"/k/dir/sub/deeper");

    c.change(tree);
    EXPECT_EQ(Order(tree), c.order);
    EXPECT_EQ(tree.Count(), static_cast<int64_t>(c.order.size()));
    EXPECT_EQ(tree.TotalBytes(), c.bytes);
    EXPECT_EQ(tree.CountWithBackupTime(), c.withBackupTime);
    // Groups 0 to 2 must add up to the overall count, which shows a replaced record left in its
    // group.
    EXPECT_EQ(tree.GroupCount(0) + tree.GroupCount(1) + tree.GroupCount(2), tree.Count());
    FileQueueInfo info;
    EXPECT_FALSE(tree.Get(c.gone, &info));
    // Comes last because draining uses up the work list.
    EXPECT_EQ(DrainDirectories(tree), c.enumerated);
  }
}

}  // namespace

namespace {

// The tree remembers the folder of the last file it placed, so that a
// folder's files skip the walk from the root. Whatever removes nodes in
// between must not leave the next file in a folder that is gone (the
// AddressSanitizer build sees a freed node used).
TEST(ContainerTree, FilesOfOneFolderInARowSurviveTheFolderChanging) {
  struct Case {
    const char* what;
    std::function<void(NativeBackupQueueContainerTree&)> between;
  };
  // The changes hit the remembered folder /k/dir from different sides: the node itself, an
  // ancestor, its kind, the whole tree, and a child that changes kind while the folder stays.
  const Case cases[] = {
      {"the folder removed", [](NativeBackupQueueContainerTree& tree) { tree.Remove(L"/k/dir"); }},
      {"a parent removed", [](NativeBackupQueueContainerTree& tree) { tree.Remove(L"/k"); }},
      {"the folder turned into a file", [](NativeBackupQueueContainerTree& tree) { tree.Put(Record(L"/k/dir", 2)); }},
      {"the tree cleared", [](NativeBackupQueueContainerTree& tree) { tree.Clear(); }},
      {"a sibling file replaced by a folder",
       [](NativeBackupQueueContainerTree& tree) { tree.AddDirectories({L"/k/dir/one/sub"}, false, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NativeBackupQueueContainerTree tree;
    tree.Put(Record(L"/k/dir/one", 1));
    tree.Put(Record(L"/k/dir/two", 1));
    c.between(tree);
    // The first put after the change is the one that could use a stale folder. The one after it
    // relies on the folder remembered anew.
    tree.Put(Record(L"/k/dir/three", 1));
    tree.Put(Record(L"/k/dir/four", 1));
    FileQueueInfo info;
    ASSERT_TRUE(tree.Get(L"/k/dir/three", &info));
    ASSERT_TRUE(tree.Get(L"/k/dir/four", &info));
    EXPECT_FALSE(tree.Get(L"/k/dir", &info)) << "the path is a folder again";
    std::vector<std::wstring> order = Order(tree);
    // Exactly one entry in the index, and a count equal to the walk, show that the file was
    // neither filed twice nor left in a detached folder.
    EXPECT_EQ(std::count(order.begin(), order.end(), L"/k/dir/four"), 1);
    EXPECT_EQ(tree.Count(), static_cast<int64_t>(order.size()));
  }
}

}  // namespace

namespace {

// Equal priorities go behind the last of their equals, which the tree
// remembers; whatever takes that one out of the index first must not leave
// the next equal file behind a node that is gone.
TEST(ContainerTree, EqualPrioritiesStayInArrivalOrderWhileTheLastOneChanges) {
  struct Case {
    const char* what;
    std::function<void(NativeBackupQueueContainerTree&)> change;
    std::vector<std::wstring> order;
  };
  // In each case /a/two is the last of the fives when the change comes, and /a/three arrives at 5
  // afterwards. Scaling an extension that no record has still rebuilds the index, without altering
  // a priority. With /b/low in between, the newcomer must go behind /a/two and not to the end.
  const Case cases[] = {
      {"the last removed", [](NativeBackupQueueContainerTree& tree) { tree.Remove(L"/a/two"); },
       {L"/a/one", L"/a/three"}},
      {"the last moved up", [](NativeBackupQueueContainerTree& tree) { tree.Put(Record(L"/a/two", 7)); },
       {L"/a/two", L"/a/one", L"/a/three"}},
      {"the index rebuilt", [](NativeBackupQueueContainerTree& tree) { tree.ScalePriority(L"none", 0.5); },
       {L"/a/one", L"/a/two", L"/a/three"}},
      {"the tree cleared", [](NativeBackupQueueContainerTree& tree) { tree.Clear(); }, {L"/a/three"}},
      {"a lower one between", [](NativeBackupQueueContainerTree& tree) { tree.Put(Record(L"/b/low", 1)); },
       {L"/a/one", L"/a/two", L"/a/three", L"/b/low"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NativeBackupQueueContainerTree tree;
    tree.Put(Record(L"/a/one", 5));
    tree.Put(Record(L"/a/two", 5));
    c.change(tree);
    tree.Put(Record(L"/a/three", 5));
    EXPECT_EQ(Order(tree), c.order);
  }
}

}  // namespace
