#include "foundation/PathWords.h"

#include <atomic>

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

std::atomic<uint64_t> g_nextId{1};

struct FolderAnswer {
  uint64_t id = 0;
  std::wstring folder;
  uint32_t found = 0;
};

}  // namespace

PathWords::PathWords(std::vector<Group> groups, wchar_t separator)
    : groups_(std::move(groups)), separator_(separator), id_(g_nextId++) {
  for (auto& group : groups_) {
    if (!group.foldCase) continue;
    for (auto& word : group.words) word = Ostrel::Text::ToLower(word);
  }
}

namespace {

// Whether `word` (already in lower case) occurs in `text` folded to lower
// case, without making the folded copy.
bool ContainsFolded(std::wstring_view text, std::wstring_view word) {
  if (word.empty()) return true;
  if (text.size() < word.size()) return false;
  const wchar_t first = word.front();
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (Ostrel::Text::ToLowerChar(text[at]) != first) continue;
    size_t k = 1;
    while (k < word.size() && Ostrel::Text::ToLowerChar(text[at + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

uint32_t PathWords::Search(std::wstring_view text) const {
  uint32_t found = 0;
  for (size_t i = 0; i < groups_.size(); ++i) {
    for (const auto& word : groups_[i].words) {
      const bool contains =
          groups_[i].foldCase ? ContainsFolded(text, word) : text.find(word) != std::wstring_view::npos;
      if (contains) {
        found |= 1u << i;
        break;
      }
    }
  }
  return found;
}

uint32_t PathWords::Find(std::wstring_view path) const {
  const size_t last = path.rfind(separator_);
  if (last == std::wstring_view::npos) return Search(path);
  // The folder part with its final separator, so that a word ending in the
  // separator is found there; the name holds no separator.
  const std::wstring_view folder = path.substr(0, last + 1);
  // A few slots, so that the objects a caller consults one after another
  // per file do not push each other's answers out.
  thread_local FolderAnswer answers[4];
  FolderAnswer& answer = answers[id_ % 4];
  if (answer.id != id_ || answer.folder != folder) {
    answer.id = id_;
    answer.folder.assign(folder);
    answer.found = Search(folder);
  }
  return answer.found | Search(path.substr(last + 1));
}

}  // namespace KeptoraNative
