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

uint32_t PathWords::Search(std::wstring_view text) const {
  std::wstring lower;
  uint32_t found = 0;
  for (size_t i = 0; i < groups_.size(); ++i) {
    std::wstring_view haystack = text;
    if (groups_[i].foldCase) {
      if (lower.empty() && !text.empty()) lower = Ostrel::Text::ToLower(text);
      haystack = lower;
    }
    for (const auto& word : groups_[i].words) {
      if (haystack.find(word) != std::wstring_view::npos) {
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
