/*
 * Checks which folders are crawled or visited and which files are selected, given backup folders,
 * exclusions, an extension list and a size limit, and how file extensions map to categories. The
 * Windows cases run on any machine, because attributes come from a table held in memory; the POSIX
 * cases use real temporary folders. Both fixtures pass a configuration by reference to the rules
 * and then have the system exclusions built. Tests change the configuration afterwards and put
 * their questions to the same rules object.
 */
#include "crawler/SelectionRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "crawler/FileCategories.h"
#include "foundation/TextConversion.h"
#include "platform/FileSystemWrapper.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Ostrel::Text::Utf8ToWide;

const PathRules& kWin = PathRules::Windows();
const PathRules& kPosix = PathRules::Posix();

// A single environment made on first use and kept for the whole process, so each configuration
// made from it can go on using it. HOME is the one variable it answers; the others read as unset,
// which keeps the results independent of the machine.
Platform::PosixSystemEnvironment& Machine() {
  static Platform::PosixSystemEnvironment environment(
      [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return "/home/ann";
        return std::nullopt;
      });
  return environment;
}

// Answers attribute queries for Windows paths from a table.
class WindowsAttributes : public Platform::FileSystemWrapper {
 public:
  WindowsAttributes() : FileSystemWrapper(Platform::FileSystem::Default()) {}
  Platform::Status GetInfo(const std::string& path, Platform::LinkPolicy, Platform::FileInfo* info) override {
    // The lookup is by exact text, so a key must be spelled, case included, as the rules ask for
    // it. Paths without an entry read as not found.
    auto found = attributes.find(path);
    if (found == attributes.end()) return Platform::Status(Platform::ErrorKind::NotFound, 2, path);
    *info = found->second;
    return Platform::Status::Ok();
  }
  std::map<std::string, Platform::FileInfo> attributes;
};

struct WindowsFixture {
  WindowsFixture() : configuration(Machine()), rules(configuration, kWin, fileSystem, nullptr) {
    // Starts from an empty list, so each test decides on its own which folders are backed up.
    configuration.FoldersToBackup.clear();
  }
  void Rebuild() { rules.BuildSystemExclusions({L"C:\\Users\\A\\AppData\\Roaming\\Online Backup", L"C:\\Temp", L""}, {L"C:\\"}); }

  // The order of these members matters. The rules are constructed from the configuration and the
  // file system, and members are initialised in the order they are declared, so the rules must
  // come last.
  Configuration configuration;
  WindowsAttributes fileSystem;
  SelectionRules rules;
};

TEST(SelectionRules, TheClosestFolderRuleWinsAndATieGoesToInclusion) {
  WindowsFixture f;
  f.configuration.FoldersToBackup = {L"C:\\Data"};
  // Set before Rebuild, because the working exclusions checked in the per-drive test are there
  // once Rebuild has run.
  f.configuration.ExcludeFolders = {L"C:\\Data\\Tmp"};
  f.Rebuild();
  EXPECT_TRUE(f.rules.IsFolderToCrawl(L"C:\\Data\\Docs"));
  EXPECT_FALSE(f.rules.IsFolderToCrawl(L"C:\\Data\\Tmp\\X")) << "exclusion 1 level away, backup folder 2";
  EXPECT_FALSE(f.rules.IsFolderToCrawl(L"C:\\Other"));

  // There is no Rebuild after this, yet the next answers change: the backup folders are read at
  // the time of the question.
  f.configuration.FoldersToBackup.push_back(L"C:\\Data\\Tmp\\X");
  EXPECT_TRUE(f.rules.IsFolderToCrawl(L"c:\\data\\tmp\\x")) << "an exact match decides at once";
  EXPECT_TRUE(f.rules.IsFolderToCrawl(L"C:\\Data\\Tmp\\X\\Y")) << "backup folder 1 away, exclusion 2";

  f.configuration.FoldersToBackup.push_back(L"C:\\Data\\Tmp");
  EXPECT_TRUE(f.rules.IsFolderToCrawl(L"C:\\Data\\Tmp")) << "listed in both: exact match";
  // Z is 1 level below Tmp, and Tmp is now both a backup folder and an exclusion, so the distances
  // are 1 and 1.
  EXPECT_TRUE(f.rules.IsFolderToCrawl(L"C:\\Data\\Tmp\\Z")) << "equal distances go to inclusion";
  // The tie rule is for folders alone. Z is crawled, yet a file in it is refused, so a crawled
  // folder does not mean its files are selected.
  EXPECT_FALSE(f.rules.IsFileSelected(L"C:\\Data\\Tmp\\Z\\f.txt", false)) << "still under an exclusion";
}

TEST(SelectionRules, AncestorsOfABackupFolderAreVisitedNotCrawled) {
  WindowsFixture f;
  f.configuration.FoldersToBackup = {L"D:\\Projects\\Web"};
  f.Rebuild();
  // These folders have to be passed through to reach Web, but their own contents are not wanted. A
  // folder inside the backup folder is both visited and crawled.
  for (const wchar_t* folder : {L"D:", L"D:\\Projects"}) {
    EXPECT_TRUE(f.rules.IsFolderToVisit(folder)) << folder;
    EXPECT_FALSE(f.rules.IsFolderToCrawl(folder)) << folder;
  }
  EXPECT_FALSE(f.rules.IsFolderToVisit(L"D:\\Other"));
  EXPECT_TRUE(f.rules.IsFolderToVisit(L"D:\\Projects\\Web\\css"));
}

TEST(SelectionRules, FileRulesInTheirOrder) {
  WindowsFixture f;
  f.configuration.FoldersToBackup = {L"C:\\Users\\A"};
  f.configuration.ExcludeFolders = {L"C:\\Users\\A\\Private"};
  f.Rebuild();
  using enum SelectionRule;
  struct Case {
    const wchar_t* path;
    SelectionRule rule;
  };
  // Several paths break more than one rule, which pins the order: the share and C:\Temp are also
  // outside the backup folder, but the network and exclusion rules answer first. The case of a
  // name matters in some rules and not in others: PageFile.SYS is caught, while the lower-case
  // form of Temporary Internet Files is selected. The lock file rule needs both the ~$ prefix and
  // exactly .doc at the end, so .docx passes.
  const Case cases[] = {
      {L"C:\\Users\\A\\notes.txt", Selected},
      {L"C:\\Users\\A\\\\notes.txt", Selected},
      {L"\\\\nas\\share\\f.txt", NetworkPath},
      {L"C:\\Users\\A\\Private\\f.txt", ExcludedFolder},
      {L"c:\\users\\a\\private\\f.txt", ExcludedFolder},
      {L"C:\\Users\\A\\AppData\\Local\\Temp\\x.TMP", TemporaryFile},
      {L"C:\\Temp\\x.txt", ExcludedFolder},  // the temporary folder
      {L"C:\\Users\\B\\x.txt", OutsideFolders},
      {L"C:\\Users\\A\\PageFile.SYS", SystemFile},
      {L"C:\\Users\\A\\thumbs.db.bak", SystemFile},
      {L"C:\\Users\\A\\Temporary Internet Files\\x.htm", SystemFile},
      {L"C:\\Users\\A\\temporary internet files\\x.htm", Selected},
      {L"C:\\Users\\A\\Cookies\\a.txt", SystemFile},
      {L"C:\\Users\\A\\~$report.doc", WordLockFile},
      {L"C:\\Users\\A\\~$report.DOC", WordLockFile},
      {L"C:\\Users\\A\\~$report.docx", Selected},
      {L"C:\\Users\\A\\report~.doc", Selected},
      {L"C:\\System Volume Information\\x", ExcludedFolder},
  };
  for (const auto& c : cases) EXPECT_EQ(f.rules.RuleExcluding(c.path, false), c.rule) << c.path;
  EXPECT_NE(SelectionRuleText(OutsideFolders).find("FoldersToBackup"), std::string::npos);
}

TEST(SelectionRules, AnExtensionListAdmitsOnlyItsExtensions) {
  WindowsFixture f;
  f.configuration.FoldersToBackup = {L"C:\\W"};
  // The text after the last dot of the whole path, in lower case, is looked up here. For
  // C:\W\a.b\Makefile that dot is in the folder name, so the text is b\makefile and matches the
  // second entry.
  f.configuration.ExtensionsToBackupOnlyNoDotLowercase = {L"pdf", L"b\\makefile"};
  f.Rebuild();
  EXPECT_TRUE(f.rules.IsFileSelected(L"C:\\W\\a.PDF", false));
  EXPECT_FALSE(f.rules.IsFileSelected(L"C:\\W\\Makefile", false)) << "no dot at all";
  EXPECT_FALSE(f.rules.IsFileSelected(L"C:\\W\\a.txt", false));
  EXPECT_TRUE(f.rules.IsFileSelected(L"C:\\W\\a.b\\Makefile", false)) << "the text after a folder's dot";
}

TEST(SelectionRules, SystemExclusionsPerDrive) {
  WindowsFixture f;
  Platform::FileInfo hiddenSystem;
  hiddenSystem.kind = Platform::EntryKind::Directory;
  // A recycle folder is excluded when it is both hidden and system. The second entry below lacks
  // the system mark and must stay out of the list.
  hiddenSystem.hidden = hiddenSystem.system = true;
  Platform::FileInfo onlyHidden = hiddenSystem;
  onlyHidden.system = false;
  f.fileSystem.attributes["C:\\$recycle.bin"] = hiddenSystem;
  f.fileSystem.attributes["C:\\recycled"] = onlyHidden;
  f.configuration.ExcludeFolders = {L"C:\\Mine"};
  f.Rebuild();
  // The comparison is exact, order included. System Volume Information appears although the table
  // has no entry for it, so it is added without asking whether it exists.
  EXPECT_EQ(f.rules.systemExclusions(),
            (std::vector<std::wstring>{L"C:\\Users\\A\\AppData\\Roaming\\Online Backup", L"C:\\Temp",
                                       L"C:\\System Volume Information", L"C:\\$recycle.bin"}));
  EXPECT_EQ(f.rules.workingExclusions().back(), L"C:\\Mine");
}

class PosixTree : public testing::Test {
 protected:
  // The callback reads remote_ when it is called, not when it is made, so a test may change it
  // later. It wants "/mnt/" with both slashes, which matches what lies below the folder mnt and
  // not the folder itself.
  PosixTree()
      : configuration_(Machine()),
        rules_(configuration_, kPosix, Platform::FileSystem::Default(),
               [this](const std::wstring& path) { return remote_ && path.find(L"/mnt/") != std::wstring::npos; }) {
    configuration_.FoldersToBackup = {Utf8ToWide(dir_.Child("Data"))};
    std::filesystem::create_directories(dir_.Child("Data/mnt"));
    std::filesystem::create_directories(dir_.Child("root/.Trash-1000"));
    std::filesystem::create_directories(dir_.Child("root/.Trash"));
    // The name begins like a trash folder's, so a check on the name alone would exclude it. It is
    // a plain file and must be left out.
    dir_.WriteFile("root/.Trashcan", "a file, not a trash folder");
    rules_.BuildSystemExclusions({Utf8ToWide(dir_.Child("data-folder")), L"/var/engine-temp", L"/home/ann/.cache"},
                                 {Utf8ToWide(dir_.Child("root"))});
  }

  std::wstring At(const std::string& relative) { return Utf8ToWide(dir_.Child(relative)); }

  KeptoraTest::TempFolder dir_;
  bool remote_ = true;
  Configuration configuration_;
  SelectionRules rules_;
};

TEST_F(PosixTree, ExclusionsCoverTheEngineFoldersDriveFoldersAndPseudoFileSystems) {
  // The folder lost+found was never created by the fixture and is still expected, whereas the
  // trash folders are there on disk to be found.
  std::vector<std::wstring> expected = {At("data-folder"), L"/var/engine-temp", L"/home/ann/.cache",
                                       At("root/lost+found")};
  const auto& actual = rules_.systemExclusions();
  for (const auto& folder : expected) EXPECT_NE(std::find(actual.begin(), actual.end(), folder), actual.end()) << folder;
  for (const char* trash : {"root/.Trash-1000", "root/.Trash"}) {
    EXPECT_NE(std::find(actual.begin(), actual.end(), At(trash)), actual.end()) << trash;
  }
  EXPECT_EQ(std::find(actual.begin(), actual.end(), At("root/.Trashcan")), actual.end());
  for (const wchar_t* pseudo : {L"/proc", L"/sys", L"/dev", L"/run"}) {
    EXPECT_NE(std::find(actual.begin(), actual.end(), pseudo), actual.end()) << pseudo;
  }
}

TEST_F(PosixTree, NamesCompareExactly) {
  EXPECT_TRUE(rules_.IsFolderToCrawl(At("Data/sub")));
  EXPECT_FALSE(rules_.IsFolderToCrawl(At("data/sub"))) << "another folder on Linux";
  EXPECT_TRUE(rules_.IsFileSelected(At("Data/f.txt"), false));
  EXPECT_FALSE(rules_.IsFileSelected(At("data/f.txt"), false));
  EXPECT_TRUE(rules_.IsFileSelected(At("Data//f.txt"), false));
  EXPECT_FALSE(rules_.IsFileSelected(L"/home/ann/Cookies/x", false)) << "outside the backup folders";
}

// The same path gives three answers in turn: refused as remote, accepted when the second argument
// asks for a recheck, and accepted without one once remote folders are no longer excluded.
TEST_F(PosixTree, RemoteFilesAreRefusedUnlessRechecked) {
  std::wstring onMount = At("Data/mnt/f.txt");
  EXPECT_FALSE(rules_.IsFileSelected(onMount, false));
  EXPECT_TRUE(rules_.IsFileSelected(onMount, true)) << "a recheck skips the drive test";
  configuration_.ExcludeRemoteFolders = false;
  EXPECT_TRUE(rules_.IsFileSelected(onMount, false));
}

TEST_F(PosixTree, TheSizeLimitIsInclusive) {
  // The limit is in bytes. A file of 1048576 bytes passes and one of 1048577 does not.
  configuration_.FileLimitNew = 1048576;
  dir_.WriteFile("Data/exact.bin", std::string(1048576, 'x'));
  dir_.WriteFile("Data/over.bin", std::string(1048577, 'x'));
  EXPECT_TRUE(rules_.IsFileSelected(At("Data/exact.bin"), false));
  EXPECT_FALSE(rules_.IsFileSelected(At("Data/over.bin"), false));
  EXPECT_TRUE(rules_.IsFileSelected(At("Data/vanished.bin"), false)) << "a size that cannot be read is 0";
}

TEST(FileCategories, ExtensionsCategoriesGroupsAndWeights) {
  struct Case {
    const wchar_t* path;
    std::optional<int> category;
    int group;
    float weight;
  };
  // A file of unknown type has no category and a weight of 0, which ranks it above .exe at -0.5
  // and .lnk at -20. Categories 1, 2 and 9 form group 0, categories 3, 6 and 7 form group 1, and
  // the rest, unknown types included, fall into group 2.
  const Case cases[] = {
      {L"/a/Deck.PPT", 1, 0, 2.5f},   {L"/a/r.docx", 2, 0, 2.4f},     {L"/a/n.txt", 9, 0, 0.5f},
      {L"/a/p.JPEG", 3, 1, 0.7f},     {L"/a/s.flac", 6, 1, 0.5f},     {L"/a/w.aiff", 7, 1, 0.5f},
      {L"/a/i.png", 8, 2, 0.5f},      {L"/a/x.psd", 4, 2, 0.6f},      {L"/a/m.cpp", 10, 2, 0.8f},
      {L"/a/t.exe", -1, 2, -0.5f},    {L"/a/l.lnk", -2, 2, -20.0f},   {L"/a/z.unknown", std::nullopt, 2, 0.0f},
      {L"/a.d/Makefile", std::nullopt, 2, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CategoryOf(c.path, kPosix), c.category) << c.path;
    EXPECT_EQ(CategoryGroupOf(c.path, kPosix), c.group) << c.path;
    EXPECT_FLOAT_EQ(CategoryWeight(CategoryOf(c.path, kPosix)), c.weight) << c.path;
  }
  // Without a dot in the last component the whole path comes back, not an empty string, so a
  // caller must not test for empty to detect a missing extension.
  EXPECT_EQ(ExtensionOf(L"C:\\a.d\\Makefile", kWin), L"C:\\a.d\\Makefile") << "a dot before the last separator";
  EXPECT_EQ(ExtensionOf(L"C:\\a\\b.Doc", kWin), L".Doc");
  EXPECT_EQ(CategoryDisplayName(L"/x/song.M4A", kPosix), L"Mp3 Songs");
}

}  // namespace
