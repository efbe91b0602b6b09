#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Thread.h"

namespace Platform {

uint64_t CurrentThreadId() {
  // A thread's id never changes, and every log entry asks for it.
  thread_local const uint64_t id = static_cast<uint64_t>(::syscall(SYS_gettid));
  return id;
}

void LowerCurrentThreadToIdle() {
  struct sched_param param {};
  // Applies to the calling thread only: Linux schedules threads individually.
  ::sched_setscheduler(0, SCHED_IDLE, &param);
}

}  // namespace Platform
