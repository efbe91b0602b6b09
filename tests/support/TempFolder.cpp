/*
 * Gives each test a uniquely named folder and reads and writes whole files in it, in binary mode
 * so that bytes stay as given.
 */
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/TextConversion.h"
#include "tests/support/SpecialFiles.h"

namespace KeptoraTest {

TempFolder::TempFolder() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name is already taken, so another number is drawn;
  // other errors throw and end the loop.
  for (;;) {
    auto candidate = base / ("keptora-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      break;
    }
  }
}

// Removed descriptor by descriptor: tests build trees deeper than a path
// may be long.
TempFolder::~TempFolder() { RemoveTree(path_); }

std::wstring TempFolder::WideChild(const std::string& name) const {
  return Ostrel::Text::Utf8ToWide(Child(name));
}

void TempFolder::WriteFile(const std::string& name, const std::string& content) const {
  std::ofstream out(Child(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  // A file that did not open leaves `content` empty, so a missing file and an empty one look the
  // same here.
  content << in.rdbuf();
  return content.str();
}

std::string TempFolder::ReadFile(const std::string& name) const { return ReadWhole(Child(name)); }

}  // namespace KeptoraTest
