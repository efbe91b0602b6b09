#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KeptoraNative {

// Which of a few fixed groups of words occur anywhere in a path, answered
// folder by folder: a crawl asks about every file of a folder in a row, and
// a word lies either in the folder part or in the name (a word that holds
// the separator only at its end lies in the folder part with its final
// separator). The folder's answer is kept per thread, so callers need no
// lock, and the name is searched each time.
class PathWords {
 public:
  struct Group {
    std::vector<std::wstring> words;
    bool foldCase = false;  // compared after folding the path to lower case
  };

  // At most 32 groups. A word must not hold `separator` except at its end.
  PathWords(std::vector<Group> groups, wchar_t separator);
  PathWords(const PathWords&) = delete;
  PathWords& operator=(const PathWords&) = delete;

  // Bit i set when a word of group i occurs in `path`.
  uint32_t Find(std::wstring_view path) const;

 private:
  uint32_t Search(std::wstring_view text) const;

  std::vector<Group> groups_;
  wchar_t separator_;
  uint64_t id_;  // the key of this object's per-thread answer
};

}  // namespace KeptoraNative
