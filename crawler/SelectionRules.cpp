/*
 * Decides which folders are walked and which files may be queued, by holding a path against the
 * configured backup folders and a list of exclusions. For folders, the entry with the fewest
 * levels between it and the path wins; for files, a fixed series of tests runs and the first that
 * applies is the answer. BuildSystemExclusions has to run first, since the lists start empty and
 * exclude nothing. Each reader takes a shared pointer to the current lists, so a rebuild swaps in
 * new ones without disturbing it.
 */
#include "crawler/SelectionRules.h"

#include <optional>

#include "config/DataFolder.h"
#include "crawler/Drives.h"
#include "crawler/PathTree.h"
#include "foundation/TextConversion.h"
#include "platform/SystemEnvironment.h"
#include "platform/Volumes.h"

namespace KeptoraNative {

namespace {

using Ostrel::Text::ToLower;
using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

// The groups of pathWords_, by bit.
constexpr uint32_t kPathWordSpecialFile = 1u << 0;  // system files, any case
constexpr uint32_t kPathWordBrowserCache = 1u << 1;
// Neither this bit nor the next keeps a file out alone; RuleExcluding wants both.
constexpr uint32_t kPathWordCookies = 1u << 2;
constexpr uint32_t kPathWordProfileRoot = 1u << 3;

// Pseudo file systems that hold no user data on Linux.
const wchar_t* const kPseudoFileSystems[] = {L"/proc", L"/sys", L"/dev", L"/run"};

// EndsWith on `text` folded to lower case; `suffix` is in lower case.
bool EndsWithFolded(std::wstring_view text, std::wstring_view suffix) {
  // Without this the subtraction below would wrap around for a text shorter than the suffix.
  if (text.size() < suffix.size()) return false;
  const std::wstring_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (Ostrel::Text::ToLowerChar(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// The smallest depth difference over the entries that are a prefix of the
// path's chain; nullopt when none is. `exact` reports an entry equal to the
// path.
std::optional<int32_t> ClosestPrefix(const std::vector<std::wstring>& path, const std::vector<std::wstring>& entries,
                                     const PathRules& rules, bool* exact = nullptr) {
  std::optional<int32_t> closest;
  for (const auto& entry : entries) {
    // For the path "/a/b/c", the entry "/a" gives 2 and "/a/b" gives 1, so 1 is returned; an entry
    // such as "/x" gives -1 and is passed over.
    int32_t distance = ComparePaths(rules.Split(entry), path, rules);
    if (distance < 0) continue;
    if (distance == 0 && exact != nullptr) {
      *exact = true;
      // Nothing can be closer than 0, so the remaining entries are not looked at. `exact` is
      // written only here: the caller has to start it at false.
      return 0;
    }
    if (!closest || distance < *closest) closest = distance;
  }
  return closest;
}

}  // namespace

// The word groups stand in the order of the kPathWord bits, the first group being bit 0, so moving
// or adding one means changing both places. profileRoot_ and cookiesFolder_ must stay declared
// before pathWords_, which reads them, because members are initialised in declaration order. The
// separators around "Cookies" limit it to a folder of that name, so "Cookies.txt" does not match.
SelectionRules::SelectionRules(const Configuration& configuration, const PathRules& rules,
                               Platform::FileSystem& fileSystem, RemoteTest isRemote)
    : configuration_(configuration),
      rules_(rules),
      fileSystem_(fileSystem),
      isRemote_(std::move(isRemote)),
      profileRoot_(rules.IsWindows() ? L"Users" : L"home"),
      cookiesFolder_(std::wstring(1, rules.Separator()) + L"Cookies" + rules.Separator()),
      pathWords_({{{L"thumbs.db", L"pagefile.sys", L"hiberfile.sys", L"hiberfil.sys"}, true},
                  {{L"Temporary Internet Files"}, false},
                  {{cookiesFolder_}, false},
                  {{profileRoot_}, false}},
                 rules.Separator()) {}

std::wstring SelectionRules::ProfileRootName() const { return profileRoot_; }

void SelectionRules::BuildSystemExclusions(const EngineFolders& folders, const std::vector<std::wstring>& driveRoots) {
  auto lists = std::make_shared<ExclusionLists>();
  std::vector<std::wstring>& systemExclusions = lists->system;
  auto add = [this, &systemExclusions](std::wstring_view folder) {
    systemExclusions.push_back(rules_.NormaliseLastDoubleSeparator(folder));
  };
  add(folders.dataFolder);
  add(folders.temporaryFolder);
  if (!folders.cacheFolder.empty()) add(folders.cacheFolder);

  for (const auto& root : driveRoots) {
    if (rules_.IsWindows()) {
      // Roots end with a backslash ("C:\").
      add(root + L"System Volume Information");
      for (const wchar_t* name : {L"$recycle.bin", L"recycled", L"recycler"}) {
        Platform::FileInfo info;
        std::wstring candidate = root + name;
        // The name alone is not enough: an ordinary folder called "recycled" stays in the backup
        // unless it is both hidden and a system folder.
        if (fileSystem_.GetInfo(WideToUtf8(candidate), Platform::LinkPolicy::Follow, &info).ok() && info.hidden &&
            info.system) {
          add(candidate);
        }
      }
    } else {
      // Added without looking whether it exists; an entry for a missing folder simply matches no
      // path.
      add(rules_.Join(root, L"lost+found"));
      std::vector<Platform::DirEntry> entries;
      fileSystem_.ListDirectory(WideToUtf8(root), &entries);
      for (const auto& entry : entries) {
        // The second form covers names with a suffix, such as ".Trash-1000". A plain file with
        // such a name is not excluded, as the next line asks for a directory.
        bool trash = entry.name == ".Trash" || entry.name.starts_with(".Trash-");
        if (trash && entry.kind == Platform::EntryKind::Directory) add(rules_.Join(root, Utf8ToWide(entry.name)));
      }
    }
  }
  if (!rules_.IsWindows()) {
    for (const wchar_t* folder : kPseudoFileSystems) add(folder);
  }

  // Copied before the configured folders are appended, so systemExclusions() reports none of
  // those. ExcludeFolders is copied too, so a later change to it reaches the predicates only with
  // the next build.
  lists->working = systemExclusions;
  for (const auto& folder : configuration_.ExcludeFolders) lists->working.push_back(folder);
  std::shared_ptr<const ExclusionLists> built = std::move(lists);
  {
    std::lock_guard<std::mutex> hold(listsLock_);
    lists_.swap(built);
  }  // the old lists go once no reader holds them, outside the lock
}

void SelectionRules::BuildSystemExclusions() {
  auto& environment = Platform::SystemEnvironment::Default();
  EngineFolders folders;
  folders.dataFolder = GetDataFolder();
  folders.temporaryFolder = Utf8ToWide(environment.TemporaryFolder());
  // Without a cache folder the field stays empty, and the overload then adds no entry for it.
  if (auto cache = environment.CacheFolder()) folders.cacheFolder = Utf8ToWide(*cache);
  BuildSystemExclusions(folders, ListDrives(true));
}

bool SelectionRules::IsFolderToCrawl(std::wstring_view path) const {
  const std::vector<std::wstring> components = rules_.Split(path);
  // The pointer returned by Lists() lives until the end of the full expression, which keeps the
  // list alive during the call. Holding a reference to `working` beyond this statement would need
  // the pointer kept as well.
  std::optional<int32_t> exclusion = ClosestPrefix(components, Lists()->working, rules_);
  bool exact = false;
  std::optional<int32_t> inclusion = ClosestPrefix(components, configuration_.FoldersToBackup, rules_, &exact);
  // A folder named in FoldersToBackup is crawled even when an exclusion names it too.
  if (exact) return true;
  if (!inclusion) return false;
  if (!exclusion) return true;
  // With "/home" backed up and "/home/a" excluded, "/home/a/b" has inclusion 2 and exclusion 1, so
  // it is left out. If "/home/a/b" is backed up as well, "/home/a/b/c" has inclusion 1 and
  // exclusion 2 and is crawled.
  return *exclusion >= *inclusion;
}

bool SelectionRules::IsFolderToVisit(std::wstring_view path) const {
  if (IsFolderToCrawl(path)) return true;
  const std::vector<std::wstring> components = rules_.Split(path);
  for (const auto& folder : configuration_.FoldersToBackup) {
    // The arguments are the other way round than in ClosestPrefix: here the path is tried as a
    // prefix of the backup folder. "/home" for the folder "/home/a/b" gives 2, so it is opened
    // even if an exclusion covers it.
    if (ComparePaths(components, rules_.Split(folder), rules_) > 0) return true;
  }
  return false;
}

bool SelectionRules::IsRemote(std::wstring_view path) const {
  // Files of one folder lie on one volume, and the crawler asks about a
  // folder's files one after another: the answer is kept per folder (and
  // per thread, so that callers need no lock).
  struct LastAnswer {
    const SelectionRules* rules = nullptr;
    std::wstring folder;
    bool remote = false;
  };
  thread_local LastAnswer last;
  std::wstring_view folder = rules_.FolderPart(path);
  // The thread's one slot is shared by all SelectionRules objects, so the object is part of the
  // key. A path without a folder part is asked afresh each time.
  if (folder.empty() || last.rules != this || folder != last.folder) {
    last.rules = this;
    // Copied into a string, because the view points into the caller's path and would dangle by the
    // next call.
    last.folder = folder;
    last.remote = isRemote_(std::wstring(path));
  }
  return last.remote;
}

SelectionRule SelectionRules::RuleExcluding(std::wstring_view givenPath, bool recheck) const {
  // 1
  const wchar_t doubled[] = {rules_.Separator(), rules_.Separator(), L'\0'};
  // Declared at this level because `path` and `name` may be views into it until the function
  // returns. It is filled only when a doubled separator occurs, which spares other paths the copy.
  std::wstring normalised;
  if (givenPath.find(doubled) != std::wstring_view::npos) normalised = rules_.NormaliseLastDoubleSeparator(givenPath);
  const std::wstring_view path = normalised.empty() ? givenPath : std::wstring_view(normalised);
  // Every rule below but 11 looks at the name or at words: the path is
  // never folded to lower case whole.
  const std::wstring_view name = rules_.NamePart(path);
  // 2
  if (rules_.IsNetworkPathSyntax(givenPath)) return SelectionRule::NetworkPath;
  // 3
  if (!recheck && configuration_.ExcludeRemoteFolders && isRemote_ && IsRemote(path)) {
    return SelectionRule::RemoteFolder;
  }
  // 4
  if (rules_.IsUnderAny(path, Lists()->working)) return SelectionRule::ExcludedFolder;
  // 5 (the last four characters hold no separator: they are the name's)
  if (EndsWithFolded(name, L".tmp")) return SelectionRule::TemporaryFile;
  // 6 (a file at the top of a POSIX tree lies in "/", not in "")
  std::wstring_view folder = rules_.FolderPart(path);
  if (folder.empty() && !rules_.IsWindows() && path.starts_with(L'/')) folder = std::wstring_view(path).substr(0, 1);
  // The folder is tested, not the file, so an entry in FoldersToBackup that spells out the file's
  // own path does not let it in.
  if (!rules_.IsUnderAny(folder, configuration_.FoldersToBackup)) return SelectionRule::OutsideFolders;
  // 7, 8, 9
  const uint32_t words = pathWords_.Find(path);
  if ((words & (kPathWordSpecialFile | kPathWordBrowserCache)) != 0) return SelectionRule::SystemFile;
  // Under Windows rules "D:\Cookies\a.txt" passes, while "C:\Users\x\Cookies\a.txt" has both words
  // and is kept out.
  if ((words & kPathWordCookies) != 0 && (words & kPathWordProfileRoot) != 0) return SelectionRule::SystemFile;
  // 10
  if (EndsWithFolded(name, L".doc") && name.starts_with(L"~")) return SelectionRule::WordLockFile;
  // 11
  const auto& onlyExtensions = configuration_.ExtensionsToBackupOnlyNoDotLowercase;
  // An empty list means no restriction on extensions.
  if (!onlyExtensions.empty()) {
    const std::wstring lower = ToLower(path);
    // Searched in the whole path: for "/a.d/readme" the result is "d/readme", which no plain
    // extension equals.
    size_t dot = lower.rfind(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : lower.substr(dot + 1);
    // A name ending in a dot yields ".", which tells it apart from a path without any dot, whose
    // extension is empty.
    if (dot != std::wstring::npos && extension.empty()) extension = L".";
    bool listed = false;
    for (const auto& entry : onlyExtensions) listed = listed || entry == extension;
    if (!listed) return SelectionRule::ExtensionNotListed;
  }
  // 12
  if (configuration_.FileLimitNew <= 0) return SelectionRule::Selected;
  Platform::FileInfo info;
  // A file whose information cannot be read counts as 0 bytes and so passes the limit. A size
  // equal to the limit passes too: with 1000, a file of 1001 bytes is the first to be TooLarge.
  int64_t length = fileSystem_.GetInfo(WideToUtf8(path), Platform::LinkPolicy::Follow, &info).ok() ? info.size : 0;
  return length <= configuration_.FileLimitNew ? SelectionRule::Selected : SelectionRule::TooLarge;
}

std::string SelectionRuleText(SelectionRule rule) {
  switch (rule) {
    case SelectionRule::Selected:
      return "";
    case SelectionRule::NetworkPath:
      return "it is named by a network path";
    case SelectionRule::RemoteFolder:
      return "it lies on a network file system, and remote folders are left out (ExcludeRemoteFolders)";
    case SelectionRule::ExcludedFolder:
      return "it lies in a folder that is left out (ExcludeFolders, or the engine's own and the system's folders)";
    case SelectionRule::TemporaryFile:
      return "it is a temporary file (.tmp)";
    case SelectionRule::OutsideFolders:
      return "it lies outside the folders backed up (FoldersToBackup)";
    case SelectionRule::SystemFile:
      return "it is a system file, a browser cache or cookies";
    case SelectionRule::WordLockFile:
      return "it is the lock file of an open document (~....doc)";
    case SelectionRule::ExtensionNotListed:
      return "its extension is not among those backed up (ExtensionsToBackupOnly)";
    case SelectionRule::TooLarge:
      return "it is larger than new files may be (FileLimitNew)";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. Leaving out
  // a default case lets compilers warn when a new rule has no text.
  return "";
}

SelectionRules& GetSelectionRules() {
  auto isRemote = [](const std::wstring& path) {
    return Platform::Volumes::Default().KindOf(WideToUtf8(path)) != Platform::VolumeKind::Local;
  };
  // Created once, on the first call, even when several threads arrive together. It is never
  // deleted, so threads still running at process exit can go on using it. Its lists are empty
  // until BuildSystemExclusions is called.
  static auto* rules =
      new SelectionRules(GetConfiguration(), PathRules::Native(), Platform::FileSystem::Default(), isRemote);
  return *rules;
}

}  // namespace KeptoraNative
