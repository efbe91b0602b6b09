/*
 * Exercises the path rules and the tree of path nodes that is built from them, once with Windows
 * spelling and once with POSIX spelling. A path is split into components, each component is looked
 * up among the children of the node before it, and the missing ones are made by a factory passed
 * in by the caller. The root owns the tree and is made anew for each tree test, so a raw node
 * pointer is good only while its node stays attached or its detached owner lives. Comparing path
 * chains and storing file records are covered at the end without a tree.
 */
#include "crawler/PathTree.h"

#include <gtest/gtest.h>

#include "foundation/TextConversion.h"

namespace {

using namespace KeptoraNative;

const PathRules& kWin = PathRules::Windows();
const PathRules& kPosix = PathRules::Posix();

// The root has an empty name, which is why FullPath yields no leading component for it. The caller
// owns the result, and the nodes below it go when it does.
std::unique_ptr<PathNode> NewRoot() { return PathNode::Create<PathNodeDirectory>("", true); }

TEST(PathRules, SplitJoinAndNormalise) {
  struct Case {
    const PathRules* rules;
    std::wstring path;
    std::vector<std::wstring> components;
  };
  // Doubled and trailing separators give no empty components. A leading pair on Windows stays
  // glued to the server name, while the leading slash on POSIX is a component of its own, which
  // keeps "/x" apart from the relative "x". A backslash is an ordinary character in a POSIX name.
  const Case cases[] = {
      {&kWin, L"C:\\a\\\\b\\", {L"C:", L"a", L"b"}},
      {&kWin, L"C:\\Docs\\\\a.txt", {L"C:", L"Docs", L"a.txt"}},
      {&kWin, L"\\\\nas\\share\\f.txt", {L"\\\\nas", L"share", L"f.txt"}},
      {&kWin, L"\\\\nas", {L"\\\\nas"}},
      {&kWin, L"C:", {L"C:"}},
      {&kWin, L"", {}},
      {&kPosix, L"/home//ann/", {L"/", L"home", L"ann"}},
      {&kPosix, L"/", {L"/"}},
      {&kPosix, L"relative/x", {L"relative", L"x"}},
      {&kPosix, L"/a\\b", {L"/", L"a\\b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPath(c.path, *c.rules), c.components) << c.path;

  EXPECT_EQ(kWin.Join(L"C:", L"x"), L"C:\\x");
  EXPECT_EQ(kPosix.Join(L"/", L"x"), L"/x");
  EXPECT_EQ(kPosix.Join(L"/home", L"x"), L"/home/x");
  // There are two doubled separators here, after a and after b. The one after b is reduced and the
  // one after a is left, so callers can't take the result as fully normalised.
  EXPECT_EQ(kWin.NormaliseLastDoubleSeparator(L"C:\\a\\\\b\\\\c"), L"C:\\a\\\\b\\c") << "only the last one";
  EXPECT_EQ(kWin.NormaliseLastDoubleSeparator(L"\\\\server"), L"\\\\server") << "a leading pair stays";
  EXPECT_EQ(kPosix.NormaliseLastDoubleSeparator(L"/a//b"), L"/a/b");
  EXPECT_TRUE(kWin.IsNetworkPathSyntax(L"\\\\nas\\x"));
  EXPECT_FALSE(kPosix.IsNetworkPathSyntax(L"//nas/x")) << "asked of the file system instead";
}

TEST(PathTree, WindowsPathsFindOneNodeWhateverTheirSpelling) {
  auto root = NewRoot();
  PathNodeFactoryConcrete factory;
  // One call makes the whole chain: C: and x become folders because the path goes on through them,
  // and y.txt becomes a file because it is last.
  PathNode* file = FindOrCreateNode(L"C:\\x\\y.txt", root.get(), factory, kWin);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file->AsFile(), nullptr);
  PathNode* drive = FindNode(L"C:", root.get(), kWin);
  ASSERT_NE(drive, nullptr);
  ASSERT_NE(drive->AsDirectory(), nullptr);
  EXPECT_FALSE(drive->AsDirectory()->crawled);
  // Code that wants to detach a top-level node can't go through parent(); it has to use the root
  // it started from.
  EXPECT_EQ(drive->parent(), nullptr) << "nodes under the root keep a null parent";
  EXPECT_EQ(FindNode(L"C:\\", root.get(), kWin), drive);
  EXPECT_EQ(FindNode(L"c:\\", root.get(), kWin), drive);
  EXPECT_EQ(FindNode(L"C:\\X\\Y.TXT", root.get(), kWin), file);
  EXPECT_EQ(FindNode(L"", root.get(), kWin), root.get());
  EXPECT_EQ(FullPath(file, kWin), L"C:\\x\\y.txt");
  // The lookups above used several spellings of the drive, and none of them added a second node.
  EXPECT_EQ(root->ChildCount(), 1u);

  PathNode* share = FindOrCreateNode(L"\\\\nas\\share\\f.txt", root.get(), factory, kWin);
  EXPECT_EQ(FullPath(share, kWin), L"\\\\nas\\share\\f.txt");
}

TEST(PathTree, PosixNamesAreExactAndSurviveAnyBytes) {
  auto root = NewRoot();
  PathNodeFactoryConcrete factory;
  PathNode* upper = FindOrCreateNode(L"/home/ann/Report.txt", root.get(), factory, kPosix);
  PathNode* lower = FindOrCreateNode(L"/home/ann/report.txt", root.get(), factory, kPosix);
  EXPECT_NE(upper, lower) << "names that differ in case are two files";
  EXPECT_EQ(FindNode(L"/home/ann", root.get(), kPosix)->ChildCount(), 2u);
  EXPECT_EQ(FullPath(upper, kPosix), L"/home/ann/Report.txt");

  // The bytes E9 and FF are not valid UTF-8 where they stand. The conversion to wide text must
  // still be reversible, or the node could no longer name the file on disk.
  std::wstring odd = Ostrel::Text::Utf8ToWide("/home/ann/caf\xE9 \xFF.txt");
  PathNode* escaped = FindOrCreateNode(odd, root.get(), factory, kPosix);
  EXPECT_EQ(FindNode(odd, root.get(), kPosix), escaped);
  EXPECT_EQ(Ostrel::Text::WideToUtf8(FullPath(escaped, kPosix)), "/home/ann/caf\xE9 \xFF.txt");
  EXPECT_EQ(escaped->NameBytes(), "caf\xE9 \xFF.txt") << "stored as the file system's bytes";
}

// A node never turns into the other kind.
TEST(PathTree, FilesAndFoldersKeepTheirKind) {
  auto root = NewRoot();
  PathNodeFactoryConcrete factory;
  // With no folder of that name present, the last component is made as a file, and that decides
  // its kind for the rest of the test.
  PathNode* file = FindOrCreateNode(L"/data/item", root.get(), factory, kPosix);
  ASSERT_NE(file->AsFile(), nullptr);
  EXPECT_EQ(FindOrCreateNode(L"/data/item/inner.txt", root.get(), factory, kPosix), nullptr)
      << "nothing can be placed below a file";
  EXPECT_FALSE(file->CanHaveChildren());
  EXPECT_EQ(file->ChildCount(), 0u);

  PathNode* folder = FindOrCreateNode(L"/data", root.get(), factory, kPosix);
  EXPECT_NE(folder->AsDirectory(), nullptr) << "an existing folder is returned as it is";
  EXPECT_EQ(folder->AsFile(), nullptr);

  // The node already exists, so the lookup returns it still as a file, whichever factory is passed
  // in.
  PathNodeFactoryConcreteDirectory directories(true);
  PathNode* again = FindOrCreateNode(L"/data/item", root.get(), directories, kPosix);
  EXPECT_EQ(again, file);
  EXPECT_NE(again->AsFile(), nullptr);
}

// A caller may replace a node of the other kind that stands on a path; it
// is shown only such nodes: files the path runs through, and the last node.
TEST(PathTree, FindOrReplaceNodeLetsTheCallerReplaceANodeInTheWay) {
  for (const PathRules* rules : {&kWin, &kPosix}) {
    SCOPED_TRACE(rules->IsWindows() ? "Windows" : "POSIX");
    auto root = NewRoot();
    PathNodeFactoryConcrete factory;
    const std::wstring item = rules->Join(rules->IsWindows() ? L"C:\\d" : L"/d", L"item");
    const std::wstring inner = rules->Join(item, L"inner.txt");
    FindOrCreateNode(item, root.get(), factory, *rules);
    // Each entry holds the full path the callback was shown and whether the path ran on through
    // that node (true) or ended there (false).
    std::vector<std::pair<std::wstring, bool>> shown;
    bool replace = false;
    // The callback's answer is a promise: true means the node has been taken out of the tree and
    // its place is free, false means it stays and the call gives up with null.
    auto inTheWay = [&](PathNode* node, bool intermediate) {
      // The path is recorded before the detach below, because the node no longer exists after it.
      shown.emplace_back(FullPath(node, *rules), intermediate);
      if (!replace) return false;
      PathNode* parent = node->parent() != nullptr ? node->parent() : root.get();
      // The returned owner is dropped at once, which destroys the node and its subtree. The
      // pointer must not be used after this line.
      parent->DetachChild(node);
      return true;
    };

    // Nothing is changed by the refused attempt, so the second call meets the same file again.
    // That is why the same entry is expected twice further down.
    EXPECT_EQ(FindOrReplaceNode(inner, root.get(), factory, inTheWay, *rules), nullptr) << "a kept file blocks";
    replace = true;
    PathNode* file = FindOrReplaceNode(inner, root.get(), factory, inTheWay, *rules);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(file->AsFile(), nullptr);
    PathNode* folder = FindNode(item, root.get(), *rules);
    EXPECT_NE(folder->AsDirectory(), nullptr) << "the file in the way became a folder";
    EXPECT_EQ(file->parent(), folder);
    EXPECT_EQ(shown, (std::vector<std::pair<std::wstring, bool>>{{item, true}, {item, true}}))
        << "folders on the way are never shown";

    shown.clear();
    // The path now ends at a folder while the factory makes a file for a last component, so the
    // kinds clash at the end of the path and the callback gets false for its second argument.
    PathNode* again = FindOrReplaceNode(item, root.get(), factory, inTheWay, *rules);
    EXPECT_NE(again->AsFile(), nullptr) << "the folder at the end became a file";
    EXPECT_EQ(FindNode(inner, root.get(), *rules), nullptr) << "its subtree went with it";
    EXPECT_EQ(shown, (std::vector<std::pair<std::wstring, bool>>{{item, false}}));
  }
}

TEST(PathTree, DeletingAFolderFreesItsSubtree) {
  auto root = NewRoot();
  PathNodeFactoryConcrete factory;
  for (const wchar_t* path : {L"C:\\d\\a.txt", L"C:\\d\\e\\b.txt", L"C:\\other.txt"}) {
    FindOrCreateNode(path, root.get(), factory, kWin);
  }
  PathNode* folder = FindNode(L"C:\\d", root.get(), kWin);
  // Detaching hands ownership to the caller and frees nothing yet. The parent is not null here,
  // because d lies below the drive node and not directly under the root.
  std::unique_ptr<PathNode> detached = folder->parent()->DetachChild(folder);
  ASSERT_EQ(detached.get(), folder);
  detached.reset();
  EXPECT_EQ(FindNode(L"C:\\d\\a.txt", root.get(), kWin), nullptr);
  EXPECT_EQ(FindNode(L"C:\\d\\e\\b.txt", root.get(), kWin), nullptr);
  EXPECT_NE(FindNode(L"C:\\other.txt", root.get(), kWin), nullptr);
}

// A large folder finds its children by name without scanning them; what
// it finds must follow every addition and removal, in listing order.
TEST(PathTree, ALargeFolderFindsEveryChildAsItChanges) {
  auto root = NewRoot();
  PathNodeFactoryConcrete factory;
  auto path = [](int i) { return L"/big/f" + std::to_wstring(i); };
  for (int i = 0; i < 200; ++i) FindOrCreateNode(path(i), root.get(), factory, kPosix);
  PathNode* folder = FindNode(L"/big", root.get(), kPosix);
  ASSERT_EQ(folder->ChildCount(), 200u);
  // Steps 0, 3, 6 up to 198 remove 67 of the 200 children, from the front, the middle and near the
  // end, so positions shift for almost all that remain.
  for (int i = 0; i < 200; i += 3) {
    PathNode* child = FindNode(path(i), root.get(), kPosix);
    ASSERT_NE(child, nullptr) << i;
    EXPECT_NE(folder->DetachChild(child), nullptr);
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(FindNode(path(i), root.get(), kPosix) != nullptr, i % 3 != 0) << i;
  }
  // The name was removed above, so this has to make a new node. A stale entry left in a name index
  // would hand back a freed one instead.
  PathNode* again = FindOrCreateNode(path(0), root.get(), factory, kPosix);
  EXPECT_EQ(FindNode(path(0), root.get(), kPosix), again);
  EXPECT_EQ(folder->ChildAt(folder->ChildCount() - 1), again) << "a new child comes last";
  EXPECT_EQ(folder->ChildAt(0)->Name(), L"f1") << "the others keep their order";
  EXPECT_EQ(FindOrCreateNode(path(1), root.get(), factory, kPosix), FindNode(path(1), root.get(), kPosix))
      << "no second node for a name";
  // 200 less the 67 removed is 133, and f0 added again makes 134.
  EXPECT_EQ(folder->ChildCount(), 134u);
}

// When the first path is a prefix of the second, the result is how many components deeper the
// second one is: C:\A has 2 and c:\a\b\c has 4, giving 2. Equal paths give 0. The answer is -1
// when the first is the longer by one and also when the names differ, so -1 alone doesn't tell
// which.
TEST(PathTree, ComparePathChainsGivesTheDepthDifferenceOfAPrefix) {
  struct Case {
    const PathRules* rules;
    std::wstring a;
    std::wstring b;
    int32_t expected;
  };
  const Case cases[] = {
      {&kWin, L"C:\\A", L"c:\\a\\b\\c", 2},
      {&kWin, L"C:\\A\\B", L"C:\\A", -1},
      {&kWin, L"C:\\A\\B", L"C:\\A\\B", 0},
      {&kWin, L"C:\\A", L"D:\\A", -1},
      {&kPosix, L"/home/Ann", L"/home/ann/x", -1},
      {&kPosix, L"/", L"/home/ann", 2},
      {&kPosix, L"/home", L"/home/", 0},
  };
  for (const auto& c : cases) {
    auto a = BuildPathChain(c.a, *c.rules);
    auto b = BuildPathChain(c.b, *c.rules);
    EXPECT_EQ(ComparePathChains(a.get(), b.get(), *c.rules), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(FileQueueInfo, CopiesDuplicateTheStringsAndNodesStoreThemCompactly) {
  FileQueueInfo info;
  info.path = L"/a/b.txt";
  info.checksum = L"0123456789ABCDEF0123456789ABCDEF01234567";
  info.size = 12;
  info.priority = 1.5f;
  info.flags = FileQueueInfo::kForced | FileQueueInfo::kUseShadowCopy;
  FileQueueInfo copy = info;
  // Changing the original after the copy shows that the two share no text.
  info.path->assign(L"changed");
  EXPECT_EQ(copy.Path(), L"/a/b.txt");
  EXPECT_EQ(FileQueueInfo().Path(), L"") << "an absent path reads as empty";

  // Absent, empty, short, and forty digits in either case must each come back exactly as they went
  // in. A compact form that folded the case or treated empty as absent would fail one of these.
  const std::optional<std::wstring> checksums[] = {
      std::nullopt, L"0123456789ABCDEF0123456789ABCDEF01234567", L"0123456789abcdef0123456789abcdef01234567",
      L"short", L""};
  for (const auto& checksum : checksums) {
    StoredFileRecord record;
    copy.checksum = checksum;
    record.Assign(copy);
    // Reading back from a copy of the record also checks that copying carries over whatever the
    // checksum is stored in.
    StoredFileRecord duplicate = record;
    FileQueueInfo back = duplicate.ToInfo();
    EXPECT_EQ(back.checksum, checksum);
    EXPECT_FALSE(back.path.has_value()) << "records in a tree keep no path";
    // The record dropped the path, and equality compares it, so it is put back before the whole is
    // compared.
    back.path = copy.path;
    EXPECT_EQ(back, copy);
  }
}

}  // namespace
