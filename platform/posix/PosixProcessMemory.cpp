/*
 * Reads the process's resident size from procfs, giving 0 when that fails.
 */
#include <unistd.h>

#include <fstream>

#include "platform/ProcessMemory.h"

namespace Platform {

int64_t ResidentMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t totalPages = 0;
  int64_t residentPages = 0;
  if (!(statm >> totalPages >> residentPages)) return 0;
  // statm counts pages: 100 pages of 4096 bytes give 409600.
  return residentPages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace Platform
