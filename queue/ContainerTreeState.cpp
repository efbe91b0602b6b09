// The container tree in the queue state form: each node as a tag, four
// reserved bytes and its name; a folder then its crawled mark, its child
// count and its children; a file then its record block.
#include <utility>
#include <vector>

#include "crawler/PathTree.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "queue/NativeBackupQueueContainerTree.h"
#include "queue/TreeWalk.h"

namespace KeptoraNative {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint8_t kFolderTag = 100;
constexpr uint8_t kFileTag = 99;
constexpr uint8_t kRecordTag = 101;
// The least a node can take in the file: tag, reserved, an empty name.
constexpr size_t kSmallestNode = 1 + 4 + 4;

void WriteRecord(StateWriter& out, const FileQueueInfo& info) {
  out.U8(kRecordTag);
  out.I32(0);
  out.String(L"");  // the node's place is its path
  out.String(info.checksum.value_or(L""));
  out.I64(info.lastWriteTime.Raw());
  out.I64(info.lastFailureTime.Raw());
  out.I64(info.lastBackupTime.Raw());
  out.I64(info.size);
  out.F32(info.priority);
  out.U8(static_cast<uint8_t>(info.lastResult));
  out.U8(static_cast<uint8_t>(info.resultStreak));
  out.U8(info.flags);
}

FileQueueInfo ReadRecord(StateReader& in) {
  if (in.U8() != kRecordTag) throw Ostrel::IOException(L"Error deserializing stream. Invalid class ID");
  in.Skip(4);
  in.String();
  FileQueueInfo info;
  std::wstring checksum = in.String();
  if (!checksum.empty()) info.checksum = std::move(checksum);
  info.lastWriteTime = Utility::DateTime(in.I64());
  info.lastFailureTime = Utility::DateTime(in.I64());
  info.lastBackupTime = Utility::DateTime(in.I64());
  info.size = in.I64();
  info.priority = in.F32();
  info.lastResult = static_cast<int8_t>(in.U8());
  info.resultStreak = static_cast<int8_t>(in.U8());
  info.flags = in.U8();
  return info;
}

void WriteHeader(StateWriter& out, uint8_t tag, const std::wstring& name) {
  out.U8(tag);
  out.I32(0);
  out.String(name);
}

// Only folders and files belong in a container tree.
size_t SavedChildCount(PathNode& node) {
  size_t count = 0;
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    PathNode* child = node.ChildAt(i);
    if (child->AsDirectory() != nullptr || child->AsFile() != nullptr) ++count;
  }
  return count;
}

// A name read from a file must be one component: a name with a separator
// or a zero, or a second child of one name, would make paths that lead
// elsewhere than the tree says. The first component of a path ("/", a
// drive) sits right under the root and may hold a separator.
std::string CheckedName(const std::wstring& name, PathNode* parent, bool underRoot, const PathRules& rules) {
  const bool separator = !underRoot && name.find(rules.Separator()) != std::wstring::npos;
  if (name.empty() || separator || name.find(L'\0') != std::wstring::npos || name == L"." || name == L".." ||
      FindChild(parent, name, rules) != nullptr) {
    throw Ostrel::IOException(L"Error reading data");
  }
  return Ostrel::Text::WideToUtf8(name);
}

}  // namespace

void NativeBackupQueueContainerTree::SaveTo(StateWriter& out) {
  Guard hold(lock_);
  // Depth-first without recursion: a tree may be deeper than a stack.
  struct Level {
    PathNode* node;
    size_t next;
  };
  std::vector<Level> stack;
  WriteHeader(out, kFolderTag, L"");
  out.U8(0);  // the root is no folder of the disk
  out.I32(static_cast<int32_t>(SavedChildCount(*root_)));
  stack.push_back({root_.get(), 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.node->ChildCount()) {
      stack.pop_back();
      continue;
    }
    PathNode* child = level.node->ChildAt(level.next++);
    if (PathNodeFile* file = child->AsFile()) {
      WriteHeader(out, kFileTag, child->Name());
      WriteRecord(out, file->record.ToInfo());
    } else if (PathNodeDirectory* folder = child->AsDirectory()) {
      WriteHeader(out, kFolderTag, child->Name());
      out.U8(folder->crawled ? 1 : 0);
      out.I32(static_cast<int32_t>(SavedChildCount(*child)));
      stack.push_back({child, 0});
    }
  }
  out.Flush();
}

void NativeBackupQueueContainerTree::LoadFrom(StateReader& in) {
  // Read whole before anything changes: an error leaves the tree as it was.
  if (in.U8() != kFolderTag) throw Ostrel::IOException(L"Error deserializing stream. Invalid class ID");
  in.Skip(4);
  in.String();
  in.U8();  // the root's mark: the root itself is never enumerated
  std::unique_ptr<PathNode> loaded = PathNode::Create<PathNodeDirectory>("", true);
  struct Level {
    PathNode* node;
    int64_t left;
  };
  std::vector<Level> stack;
  auto open = [&](PathNode* node) {
    const int32_t count = in.I32();
    // Every child takes some bytes: a count beyond them is damage.
    if (count < 0 || static_cast<size_t>(count) > in.Remaining() / kSmallestNode) {
      throw Ostrel::IOException(L"Error reading data");
    }
    stack.push_back({node, count});
  };
  open(loaded.get());
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.left == 0) {
      stack.pop_back();
      continue;
    }
    --level.left;
    PathNode* parent = level.node;
    const uint8_t tag = in.U8();
    in.Skip(4);
    const std::wstring name = in.String();
    const bool underRoot = parent == loaded.get();
    if (tag == kFolderTag) {
      const std::string checked = CheckedName(name, parent, underRoot, rules_);
      auto folder = PathNode::Create<PathNodeDirectory>(checked, in.U8() != 0);
      PathNode* added = folder.get();
      parent->AddChild(std::move(folder));
      open(added);
    } else if (tag == kFileTag) {
      auto file = PathNode::Create<PathNodeFile>(CheckedName(name, parent, underRoot, rules_));
      file->record.Assign(ReadRecord(in));
      parent->AddChild(std::move(file));
    } else {
      throw Ostrel::IOException(L"Error deserializing stream. Invalid class ID");
    }
  }
  if (!in.AtEnd()) throw Ostrel::IOException(L"Error reading data");
  // Nodes right under a root have no parent.
  for (size_t i = 0; i < loaded->ChildCount(); ++i) loaded->ChildAt(i)->set_parent(nullptr);

  Guard hold(lock_);
  // What is in memory wins: its files and folders go into the read tree.
  std::vector<FileQueueInfo> files;
  std::vector<std::pair<std::wstring, bool>> folders;
  Walk(root_.get(), [&](PathNode* node) {
    if (PathNodeFile* file = node->AsFile()) {
      FileQueueInfo info = InfoOf(*file);
      if (file->flags() & PathNode::kForced) info.flags |= FileQueueInfo::kForced;
      files.push_back(std::move(info));
    } else if (node != root_.get() && node->AsDirectory() != nullptr) {
      folders.emplace_back(FullPath(node, rules_), (node->flags() & PathNode::kForced) != 0);
    }
  });
  Adopt(std::move(loaded));
  for (const auto& [path, forced] : folders) {
    // A folder only in memory is enumerated again; one in the file keeps its mark.
    PathNodeFactoryConcreteDirectory factory(false);
    if (PathNode* node = Place(path, factory, false); node != nullptr && forced) {
      node->set_flags(node->flags() | PathNode::kForced);
    }
  }
  for (const FileQueueInfo& info : files) Put(info);
}

}  // namespace KeptoraNative
