/*
 * Decides which files the engine may read on behalf of a peer, in two ways. OpenExisting opens the
 * file for reading, takes owner and mode from the open handle and passes it on only if Readable
 * agrees. PeerCouldRead opens nothing: it resolves the path and applies the owner, group and other
 * bits to the file and to the folders above it.
 */
#include "ipc/PeerReadableFiles.h"

namespace KeptoraNative::Ipc {

bool PeerReadableFiles::Readable(const Platform::PeerCredentials& peer, uint32_t ownerId, uint32_t permissions) {
  // Stands before the root check, so mode 0666 is refused to root as well.
  if ((permissions & 0002) != 0) return false;
  if (peer.uid == 0) return true;
  // An owner is judged by the owner bit alone: mode 0044 is refused to it, although the bit for
  // everyone is set.
  if (ownerId == peer.uid) return (permissions & 0400) != 0;
  return ownerId == 0 && (permissions & 0004) != 0;
}

namespace {

// The peer's bits of `mode` (its user's, else its group's, else anyone's).
uint32_t PeerBits(const Platform::FileInfo& info, const Platform::PeerCredentials& peer,
                  const std::function<bool(uint32_t, uint32_t)>& inGroup) {
  // The first class that fits decides, with no falling back: mode 0604 gives a group member 0,
  // while others get 4.
  if (info.ownerId == peer.uid) return (info.permissions >> 6) & 7;
  if (info.groupId == peer.gid || inGroup(peer.uid, info.groupId)) return (info.permissions >> 3) & 7;
  return info.permissions & 7;
}

}  // namespace

bool PeerReadableFiles::PeerCouldRead(Platform::FileSystem& fileSystem, const std::string& path,
                                      const Platform::PeerCredentials& peer,
                                      const std::function<bool(uint32_t, uint32_t)>& inGroup) {
  std::string resolved;
  if (!fileSystem.ResolvePath(path, &resolved).ok() || !resolved.starts_with('/')) return false;
  Platform::FileInfo info;
  if (!fileSystem.GetInfo(resolved, Platform::LinkPolicy::NoFollow, &info).ok() ||
      info.kind != Platform::EntryKind::Regular) {
    return false;
  }
  if (peer.uid == 0) return true;
  if ((PeerBits(info, peer, inGroup) & 4) == 0) return false;
  // Every folder from the root down to the file's own must let the peer
  // pass: a readable file in a private folder is private.
  for (size_t slash = resolved.rfind('/'); slash != std::string::npos && slash > 0;
       slash = resolved.rfind('/', slash - 1)) {
    // For /a/b/c this checks /a/b, then /a. The loop stops at the slash at index 0, so the root
    // folder is checked after it.
    Platform::FileInfo folder;
    if (!fileSystem.GetInfo(resolved.substr(0, slash), Platform::LinkPolicy::NoFollow, &folder).ok() ||
        folder.kind != Platform::EntryKind::Directory || (PeerBits(folder, peer, inGroup) & 1) == 0) {
      return false;
    }
  }
  Platform::FileInfo root;
  return fileSystem.GetInfo("/", Platform::LinkPolicy::NoFollow, &root).ok() && (PeerBits(root, peer, inGroup) & 1) != 0;
}

Platform::Status PeerReadableFiles::OpenExisting(const std::string& path, Platform::Access access,
                                                 std::unique_ptr<Platform::File>* file) {
  if (access != Platform::Access::Read) {
    return Platform::Status(Platform::ErrorKind::AccessDenied, 0, path + ": only read for a peer");
  }
  // Held locally so that *file stays untouched on a refusal; the opened file is then released on
  // return.
  std::unique_ptr<Platform::File> opened;
  Platform::Status status = FileSystemWrapper::OpenExisting(path, access, &opened);
  if (!status.ok()) return status;
  Platform::FileInfo info;
  status = opened->GetInfo(&info);
  if (!status.ok()) return status;
  if (!Readable(peer_, info.ownerId, info.permissions)) {
    const bool anyoneWrites = (info.permissions & 0002) != 0;
    return Platform::Status(Platform::ErrorKind::AccessDenied, 0,
                            path + ": refused to the user " + std::to_string(peer_.uid) + " who named it (" +
                                (anyoneWrites ? "anyone may write it" : "the user may not read it") + ")");
  }
  *file = std::move(opened);
  return Platform::Status::Ok();
}

}  // namespace KeptoraNative::Ipc
