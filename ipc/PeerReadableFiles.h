#pragma once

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

 private:
  Platform::PeerCredentials peer_;
};

}  // namespace KeptoraNative::Ipc
