#pragma once

#include <string>

namespace KeptoraTest {

// A fresh folder under the temporary folder, removed with its contents when
// the object goes away.
// The file at `path` whole; empty when it does not exist.
std::string ReadWhole(const std::string& path);

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Child(const std::string& name) const { return path_ + "/" + name; }
  std::wstring WideChild(const std::string& name) const;

  // Writes `content` to the named child file.
  void WriteFile(const std::string& name, const std::string& content) const;
  // Reads the named child file whole (ReadWhole).
  std::string ReadFile(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace KeptoraTest
