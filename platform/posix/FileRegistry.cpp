/*
 * Keeps named string values in one text file, `registry` under a root folder, one `name=data` line
 * per value. Reads and writes each parse the whole file afresh while holding the instance's lock;
 * nothing is cached. A write edits the parsed lines, fills a temporary file and renames it over
 * the old one, so a reader finds either the old content or the new. Names match without regard to
 * ASCII case, and escaping keeps a value with line breaks on one line.
 */
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/Registry.h"

namespace Platform {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Escape(const std::string& data) {
  std::string out;
  for (char c : data) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// One pass from left to right, so an escaped backslash is used up before the letter after it: the
// three characters `\\n` give a backslash and an n, not a line break. A lone backslash at the end
// is kept.
std::string Unescape(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\\' && i + 1 < data.size()) {
      char next = data[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += data[i];
    }
  }
  return out;
}

struct Line {
  std::string name;  // key path + "\" + value name, as written
  std::string data;  // escaped
};

std::vector<Line> Parse(const std::string& content) {
  std::vector<Line> lines;
  std::istringstream in(content);
  std::string text;
  while (std::getline(in, text)) {
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    // Only the first '=' splits: `k\v=a=b` gives the name `k\v` and the data `a=b`.
    lines.push_back(Line{text.substr(0, equals), text.substr(equals + 1)});
  }
  return lines;
}

}  // namespace

FileRegistry::FileRegistry(std::string rootFolder, FileSystem& fileSystem)
    : root_(std::move(rootFolder)), fileSystem_(fileSystem) {}

Status FileRegistry::ReadAll(std::string* content) {
  content->clear();
  std::unique_ptr<File> file;
  Status status = fileSystem_.OpenExisting(root_ + "/registry", Access::Read, &file);
  if (!status.ok()) return status;
  char buffer[4096];
  for (;;) {
    size_t read = 0;
    status = file->Read(buffer, sizeof buffer, &read);
    if (!status.ok()) return status;
    if (read == 0) break;
    content->append(buffer, read);
  }
  return Status::Ok();
}

Status FileRegistry::ReadString(const std::string& keyPath, const std::string& valueName, std::string* value) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string content;
  Status status = ReadAll(&content);
  if (!status.ok()) return status;
  std::string wanted = Lower(keyPath + "\\" + valueName);
  for (const Line& line : Parse(content)) {
    if (Lower(line.name) == wanted) {
      *value = Unescape(line.data);
      return Status::Ok();
    }
  }
  return Status(ErrorKind::NotFound, 0, "registry value '" + keyPath + "\\" + valueName + "' not found");
}

Status FileRegistry::WriteString(const std::string& keyPath, const std::string& valueName,
                                 const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string content;
  Status status = ReadAll(&content);
  // A missing file counts as an empty one. Any other failure must stop here, or the rewrite below
  // would drop the values that could not be read.
  if (!status.ok() && status.kind() != ErrorKind::NotFound) return status;
  std::vector<Line> lines = Parse(content);
  std::string name = keyPath + "\\" + valueName;
  bool replaced = false;
  for (Line& line : lines) {
    if (Lower(line.name) == Lower(name)) {
      line.data = Escape(value);
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(Line{name, Escape(value)});

  std::string text;
  for (const Line& line : lines) text += line.name + "=" + line.data + "\n";
  status = fileSystem_.CreateDirectories(root_);
  if (!status.ok()) return status;
  std::string temporary = root_ + "/registry.tmp";
  fileSystem_.Delete(temporary);  // left by an interrupted write
  std::unique_ptr<File> file;
  status = fileSystem_.CreateNew(temporary, Access::Write, &file);
  if (!status.ok()) return status;
  // Programs under other accounts read the machine record.
  status = file->AllowEveryoneToRead();
  size_t written = 0;
  if (status.ok()) status = file->Write(text.data(), text.size(), &written);
  // The content must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (status.ok()) status = file->Sync();
  // Closed even after a failure; the first error is the one returned.
  Status closed = file->Close();
  if (status.ok()) status = closed;
  if (!status.ok()) return status;
  status = fileSystem_.RenameOver(temporary, root_ + "/registry");
  if (!status.ok()) return status;
  // Makes the rename itself last through a crash.
  return fileSystem_.SyncDirectory(root_);
}

Registry& Registry::Default() {
  // Never destroyed, so it can be used until exit; the environment is read at the first call only.
  static auto* registry = [] {
    const char* root = std::getenv("KEPTORA_REGISTRY_ROOT");
    return new FileRegistry(root != nullptr && *root != '\0' ? root : "/etc/keptora");
  }();
  return *registry;
}

}  // namespace Platform
