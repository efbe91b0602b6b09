#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DiagnosticLog.h"
#include "foundation/TextConversion.h"
#include "platform/SystemEnvironment.h"
#include "platform/SystemServices.h"
#include "service/shadowcopy/ShadowCopyImpl.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempFolder.h"

namespace KeptoraTest {

// Keeps what would go to the system log.
class RecordingServices : public Platform::SystemServices {
 public:
  struct Event {
    std::string ident;
    bool error;
    std::string text;
  };

  bool StartedByServiceManager() override { return false; }
  bool NotifyServiceManager(const std::string&) override { return false; }
  bool WriteSystemLog(const std::string& ident, bool error, const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(Event{ident, error, text});
    return true;
  }
  std::optional<int64_t> IdleMilliseconds() override { return std::nullopt; }
  int RunCommand(const std::vector<std::string>&, std::string*) override { return -1; }
  std::string ExecutablePath() override { return {}; }

  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

// A copier with its own system log and diagnostic log; sources live in
// `files_`, destinations in `copies_`.
class ShadowCopyFixture : public testing::Test {
 protected:
  ShadowCopyFixture() { log_.SetFile(Ostrel::Text::Utf8ToWide(logFolder_.Child("log.txt")), L"", false); }

  KeptoraNative::ShadowCopyImpl Copier(Platform::FileSystem& fileSystem = Platform::FileSystem::Default()) {
    return KeptoraNative::ShadowCopyImpl(fileSystem, services_, environment_, log_, policy_);
  }

  // A destination as the caller makes it: a new file in the engine's folder
  // for copies.
  std::string NewDestination(const std::string& content = "placeholder") {
    std::string path;
    EXPECT_TRUE(Platform::FileSystem::Default().CreateUniqueFile(copies_.path(), "tmp", &path).ok());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The work folders the copies left, wherever their destinations were.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const TempFolder* folder : {&copies_, &files_}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder->path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("fld")) names.push_back(name);
      }
    }
    return names;
  }

  std::string DiagnosticText() const { return ReadWhole(logFolder_.Child("log.txt")); }

  TempFolder copies_;
  TempFolder files_;
  TempFolder logFolder_;
  RecordingServices services_;
  Platform::PosixSystemEnvironment environment_{[](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  }};
  std::ostringstream console_;
  DiagnosticLog log_{console_, Platform::FileSystem::Default(), std::locale::classic()};
  // Tries follow each other at once: the tests change files by injection,
  // not over time.
  KeptoraNative::PointInTimeCopyPolicy policy_{4, std::chrono::milliseconds(0)};
};

}  // namespace KeptoraTest
