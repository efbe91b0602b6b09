/*
 * Sorts files by extension into numbered categories and derives from the number a display name, a
 * coarse group from 0 to 2 and a weight. Path queries cut out the extension by the given path
 * rules, while the bare-name query cuts at the last dot itself; both end in one lower-case lookup
 * in a shared table. That table is built on first use and only read afterwards. An extension not
 * in the table has no category, which gives an empty display name, group 2 and weight 0.
 */
#include "crawler/FileCategories.h"

#include <string_view>
#include <unordered_map>

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

struct Category {
  int number;
  const wchar_t* displayName;
};

// Keyed by views of the literals below, which live as long as the program:
// a query builds no key string, and hashing beats a walk of compares (every
// crawled file is looked up).
using CategoryTable = std::unordered_map<std::wstring_view, Category>;

const CategoryTable& Table() {
  // Built once, under the language's guard for static locals, and never deleted, so pointers to
  // its entries stay valid until the process ends.
  static const auto* table = [] {
    auto* map = new CategoryTable();
    auto add = [map](std::initializer_list<const wchar_t*> extensions, int number, const wchar_t* name) {
      // emplace keeps the first entry for a key, so repeating an extension further down would have
      // no effect. Keys must be lower case, as lookups are.
      for (const wchar_t* extension : extensions) map->emplace(extension, Category{number, name});
    };
    add({L".ppt"}, 1, L"Powerpoint Presentations");
    add({L".doc", L".docx"}, 2, L"Word Documents");
    add({L".pdf"}, 2, L"Pdf Documents");
    add({L".xls", L".xlsb", L".xlsx"}, 2, L"Excel Documents");
    add({L".pgp", L".gpg"}, 2, L"Pgp Documents");
    add({L".jpg", L".jpeg"}, 3, L"Jpeg Photos");
    add({L".nef"}, 3, L"Nef Photos");
    add({L".psd", L".tif", L".tiff"}, 4, L"");
    add({L".avi"}, 5, L"Avi VideoFiles");
    add({L".wmv"}, 5, L"Wmv VideoFiles");
    add({L".mov"}, 5, L"Quicktime VideoFiles");
    add({L".mp3", L".m4p", L".m4a"}, 6, L"Mp3 Songs");
    add({L".wma"}, 6, L"Wma Songs");
    add({L".ogg"}, 6, L"Ogg Songs");
    add({L".flac"}, 6, L"Flac Songs");
    add({L".wav", L".sng", L".aif", L".aiff"}, 7, L"");
    add({L".gif", L".png"}, 8, L"");
    add({L".txt"}, 9, L"Text Documents");
    add({L".cs", L".csproj", L".sln", L".vbproj", L".resources", L".properties", L".resx", L".cpp", L".c", L".java",
         L".config", L".php"},
        10, L"");
    add({L".exe", L".pdb"}, -1, L"");
    add({L".lnk"}, -2, L"");
    return map;
  }();
  return *table;
}

// Must be at least the length of the longest key in the table (".properties", 11 characters); a
// longer key could never be found.
constexpr size_t kLongestKey = 16;

// The entry for an extension (or whole path, when it has none), compared in
// lower case.
const Category* LookupExtension(std::wstring_view extension) {
  // Must come before the copy: it keeps the loop within the fixed buffer, and long paths without
  // an extension end here.
  if (extension.size() > kLongestKey) return nullptr;
  wchar_t lower[kLongestKey];
  for (size_t i = 0; i < extension.size(); ++i) lower[i] = Ostrel::Text::ToLowerChar(extension[i]);
  auto found = Table().find(std::wstring_view(lower, extension.size()));
  return found == Table().end() ? nullptr : &found->second;
}

std::wstring_view ExtensionView(std::wstring_view path, const PathRules& rules) {
  size_t dot = path.rfind(L'.');
  size_t separator = path.rfind(rules.Separator());
  // A dot before the last separator belongs to a folder: with '/' as separator, "/a.b/readme"
  // comes back whole, not as ".b/readme".
  if (dot == std::wstring_view::npos || (separator != std::wstring_view::npos && dot < separator)) return path;
  return path.substr(dot);
}

const Category* Lookup(std::wstring_view path, const PathRules& rules) {
  return LookupExtension(ExtensionView(path, rules));
}

int GroupOfCategory(std::optional<int> category) {
  // Categories 4, 8, 10, -1 and -2 share group 2 with unknown files, so ".tif" (4) gives 2 where
  // ".jpg" (3) gives 1.
  if (!category) return 2;
  switch (*category) {
    case 1:
    case 2:
    case 9:
      return 0;
    case 3:
    case 5:
    case 6:
    case 7:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

std::wstring ExtensionOf(std::wstring_view path, const PathRules& rules) {
  // Keeps the case of the path: "Report.DOCX" gives ".DOCX".
  return std::wstring(ExtensionView(path, rules));
}

std::optional<int> CategoryOf(std::wstring_view path, const PathRules& rules) {
  const Category* category = Lookup(path, rules);
  if (category == nullptr) return std::nullopt;
  return category->number;
}

std::wstring CategoryDisplayName(std::wstring_view path, const PathRules& rules) {
  const Category* category = Lookup(path, rules);
  // Empty for an unknown extension, but also for known ones listed without a name, such as ".png".
  return category == nullptr ? std::wstring() : category->displayName;
}

int CategoryGroupOf(std::wstring_view path, const PathRules& rules) { return GroupOfCategory(CategoryOf(path, rules)); }

int CategoryGroupOfName(std::string_view name) {
  // Every extension in the table is ASCII, so the name's UTF-8 bytes after
  // its last dot can be looked up as they are.
  size_t dot = name.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot);
  if (extension.size() > kLongestKey) return 2;
  wchar_t wide[kLongestKey];
  // The cast keeps bytes above 127 from turning negative where char is signed.
  for (size_t i = 0; i < extension.size(); ++i) wide[i] = static_cast<unsigned char>(extension[i]);
  const Category* category = LookupExtension(std::wstring_view(wide, extension.size()));
  return GroupOfCategory(category ? std::optional<int>(category->number) : std::nullopt);
}

// A number new to the table needs a case here too, or it weighs 0 like an unknown file.
float CategoryWeight(std::optional<int> category) {
  if (!category) return 0.0f;
  switch (*category) {
    case 1:
      return 2.5f;
    case 2:
      return 2.4f;
    case 3:
      return 0.7f;
    case 4:
    case 5:
      return 0.6f;
    case 6:
    case 7:
    case 8:
    case 9:
      return 0.5f;
    case 10:
      return 0.8f;
    case -1:
      return -0.5f;
    case -2:
      return -20.0f;
    default:
      return 0.0f;
  }
}

}  // namespace KeptoraNative
