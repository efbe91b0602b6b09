// Replays a fuzz target's seed corpus through its entry, as an ordinary
// test: a crash or a sanitizer report fails it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main() {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KEPTORA_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  std::printf("%d inputs replayed from %s\n", replayed, KEPTORA_CORPUS);
  return replayed > 0 ? 0 : 1;
}
