#pragma once

#include <functional>

#include "platform/FileSystemWrapper.h"
#include "platform/LocalSocket.h"

namespace KeptoraNative::Ipc {

// The files a peer of the command socket may have the engine read for it:
// only those it could read itself. A file anyone may write is refused
// (AccessDenied) whoever asks; any other is read for root, and for another
// peer only when it owns the file and its owner may read it, or root owns it
// and everyone may read it. The check is made on
// the opened file, so a name swapped meanwhile cannot slip past it.
class PeerReadableFiles final : public Platform::FileSystemWrapper {
 public:
  PeerReadableFiles(Platform::FileSystem& target, const Platform::PeerCredentials& peer)
      : FileSystemWrapper(target), peer_(peer) {}

  Platform::Status OpenExisting(const std::string& path, Platform::Access access,
                                std::unique_ptr<Platform::File>* file) override;

  // The rule, for a file's owner and permission bits.
  static bool Readable(const Platform::PeerCredentials& peer, uint32_t ownerId, uint32_t permissions);

  // Whether `peer` could read the regular file at `path` itself, as the
  // system would decide by owners, groups and modes: every folder on the
  // way to it (links resolved first) searchable, and the file readable, by
  // the peer's user, else its groups, else anyone. Root reads all. For a
  // file the engine is asked to send, whose content is read as it is.
  // `inGroup`: whether a user belongs to a group.
  static bool PeerCouldRead(Platform::FileSystem& fileSystem, const std::string& path,
                            const Platform::PeerCredentials& peer,
                            const std::function<bool(uint32_t uid, uint32_t gid)>& inGroup);

 private:
  Platform::PeerCredentials peer_;
};

}  // namespace KeptoraNative::Ipc
