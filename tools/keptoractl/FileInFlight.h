#pragma once

#include <string>

#include "ipc/PipeMessageCodec.h"

namespace Keptoractl {

// The file the engine is sending now and how far it is, as its
// notifications tell it: a file begins at 0, its progress moves it, and its
// result completes it (it stays shown, complete, until the next begins).
class FileInFlight {
 public:
  // Takes one message; true when it was about the file in flight.
  bool Take(const KeptoraNative::Ipc::ReceivedMessage& message);

  // Empty while no file has begun.
  const std::wstring& path() const { return path_; }
  // Whether that file is still being sent: it has begun (or moved) and has
  // no result yet. Once the backup has nothing left, none is.
  bool sending() const { return sending_; }
  // From 0 to 1; a fraction the engine sent out of range is clamped.
  double fraction() const;

 private:
  std::wstring path_;
  double fraction_ = 0;
  bool sending_ = false;
};

}  // namespace Keptoractl
