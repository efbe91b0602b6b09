#pragma once

#include <cstddef>
#include <string>

namespace KeptoraTest {

// Makes a FIFO at `path`; false when the system refused.
bool MakeFifo(const std::string& path);

// Nests folders with 200-byte names below `root` until the path of the
// deepest is at least `minimumLength` bytes long (past what one system call
// accepts, PATH_MAX, when asked to); returns that path, empty on failure.
std::string MakeDeepFolders(const std::string& root, size_t minimumLength);
// Writes a file into a folder of any depth (the full path `folder`).
bool WriteFileIn(const std::string& folder, const std::string& name, const std::string& content);
// Removes a file or a folder tree of any depth, without following links.
void RemoveTree(const std::string& path);

}  // namespace KeptoraTest
