/*
 * Folds the engine's file and progress messages into the path, fraction and sending flag that a
 * display reads back; other message types change nothing and make Take return false.
 */
#include "tools/keptoractl/FileInFlight.h"

namespace Keptoractl {

using namespace KeptoraNative::Ipc;

bool FileInFlight::Take(const ReceivedMessage& message) {
  switch (message.type()) {
    case kFileNotification: {
      const FileNotification note = ReadFileNotification(message);
      if (note.kind == 0) {
        path_ = note.path;
        fraction_ = 0;
        sending_ = true;
      } else if (note.path == path_) {
        // A result for some other path leaves the shown file as it is, though Take still returns
        // true.
        fraction_ = 1;
        sending_ = false;
      }
      return true;
    }
    case kProgressNotification:
      path_ = message.Text(12, 1000);
      fraction_ = message.F32(2012);
      sending_ = true;
      return true;
    default:
      return false;
  }
}

double FileInFlight::fraction() const {
  if (!(fraction_ >= 0)) return 0;  // also a fraction that is no number
  return fraction_ > 1 ? 1 : fraction_;
}

}  // namespace Keptoractl
