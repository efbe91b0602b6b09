#pragma once

#include <atomic>

#include "foundation/DateTime.h"

namespace KeptoraNative {

// When the user interface was last out of touch: set to the current time
// when the process starts, cleared to 0 when the user interface appears.
// The crawler waits for a quiet user interface before a periodic re-crawl.
// Any thread.
Utility::DateTime LastUIContact();
void SetLastUIContact(Utility::DateTime time);

// Seconds since the users' last input, as the inactivity timer last read it.
extern std::atomic<int64_t> idleSeconds;

// True while the controller prepares the queue for a backup.
extern std::atomic<bool> initializingBackup;
// True while the controller saves the queue state and history at stop.
extern std::atomic<bool> flushingState;

}  // namespace KeptoraNative
