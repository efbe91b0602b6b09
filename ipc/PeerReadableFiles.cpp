#include "ipc/PeerReadableFiles.h"

namespace KeptoraNative::Ipc {

bool PeerReadableFiles::Readable(const Platform::PeerCredentials& peer, uint32_t ownerId, uint32_t permissions) {
  if ((permissions & 0002) != 0) return false;
  if (peer.uid == 0) return true;
  if (ownerId == peer.uid) return (permissions & 0400) != 0;
  return ownerId == 0 && (permissions & 0004) != 0;
}

Platform::Status PeerReadableFiles::OpenExisting(const std::string& path, Platform::Access access,
                                                 std::unique_ptr<Platform::File>* file) {
  if (access != Platform::Access::Read) {
    return Platform::Status(Platform::ErrorKind::AccessDenied, 0, path + ": only read for a peer");
  }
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
