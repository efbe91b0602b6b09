#include "tests/support/SpecialFiles.h"

#include <sys/stat.h>

namespace KeptoraTest {

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

}  // namespace KeptoraTest
