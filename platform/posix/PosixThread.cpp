#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Thread.h"

namespace Platform {

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

void LowerCurrentThreadToIdle() {
  struct sched_param param {};
  // Applies to the calling thread only: Linux schedules threads individually.
  ::sched_setscheduler(0, SCHED_IDLE, &param);
}

}  // namespace Platform
