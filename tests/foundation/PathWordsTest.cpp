#include "foundation/PathWords.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace {

using KeptoraNative::PathWords;

// The answer for a folder is kept, so paths are asked in an order that
// would expose a stale one: the same folder with another name, another
// folder with the same name, and two objects taking turns.
TEST(PathWords, AWordIsFoundWhereverItLies) {
  const PathWords words({{{L"temp", L"cache"}, true}, {{L"/Cookies/"}, false}, {{L"home"}, false}}, L'/');
  const PathWords other({{{L"x"}, false}}, L'/');
  struct Case {
    const wchar_t* path;
    uint32_t expected;
  };
  const Case cases[] = {
      {L"/data/Temp/a.txt", 1},            // in the folder, any case
      {L"/data/Temp/b.txt", 1},            // the same folder again
      {L"/data/plain/a.txt", 0},           // another folder, same name
      {L"/data/plain/MyCache.bin", 1},     // in the name
      {L"/data/te/mp.txt", 0},             // never across a separator
      {L"/home/ann/Cookies/a", 6},         // a word ending in the separator, at the folder's end
      {L"/home/ann/Cookies", 4},           // ... but not when it is the name
      {L"/srv/cookies/a", 0},              // case kept for that group
      {L"name-only-home", 4},              // no folder at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(words.Find(c.path), c.expected);
    EXPECT_EQ(other.Find(c.path), std::wstring_view(c.path).find(L'x') != std::wstring_view::npos ? 1u : 0u);
  }
}

// Each thread keeps its own answer; a thread never sees another's folder.
TEST(PathWords, ThreadsKeepTheirOwnAnswers) {
  const auto words = std::make_shared<const PathWords>(std::vector<PathWords::Group>{{{L"tmp"}, false}}, L'/');
  EXPECT_EQ(words->Find(L"/tmp/a"), 1u);
  std::promise<uint32_t> answer;
  std::future<uint32_t> inThread = answer.get_future();
  std::thread([words, answer = std::move(answer)]() mutable { answer.set_value(words->Find(L"/var/a")); }).join();
  EXPECT_EQ(inThread.get(), 0u);
  EXPECT_EQ(words->Find(L"/tmp/b"), 1u);
}

}  // namespace
