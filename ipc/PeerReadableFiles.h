#pragma once

#include "platform/FileSystemWrapper.h"
#include "platform/LocalSocket.h"

namespace KeptoraNative::Ipc {

// The files a peer of the command socket may have the engine read for it:
// only those it could read itself. A file opened through this is refused
// (AccessDenied) unless the peer is root, or the file is owned by the peer
// and readable by its owner, or owned by root and readable by everyone; a
// file anyone may write is refused whoever owns it. The check is made on
// the opened file, so a name swapped meanwhile cannot slip past it.
class PeerReadableFiles final : public Platform::FileSystemWrapper {
 public:
  PeerReadableFiles(Platform::FileSystem& target, const Platform::PeerCredentials& peer)
      : FileSystemWrapper(target), peer_(peer) {}

  Platform::Status OpenExisting(const std::string& path, Platform::Access access,
                                std::unique_ptr<Platform::File>* file) override;

  // The rule, for a file's owner and permission bits.
  static bool Readable(const Platform::PeerCredentials& peer, uint32_t ownerId, uint32_t permissions);

 private:
  Platform::PeerCredentials peer_;
};

}  // namespace KeptoraNative::Ipc
