/*
 * Computes position and remaining length through the virtual Seek alone; where SeekEnd does not
 * move, the remainder is 0.
 */
#include "foundation/CFileBase.h"

namespace PloverFiles {

int64_t CFileBase::GetPosition() { return Seek(0, SeekCurrent); }

int64_t CFileBase::GetRemainingLength() {
  int64_t position = Seek(0, SeekCurrent);
  int64_t end = Seek(0, SeekEnd);
  Seek(position, SeekBegin);
  return end - position;
}

}  // namespace PloverFiles
