#pragma once

#include "foundation/SignalEventNotification.h"

namespace KeptoraTest {

// Counts the notifications it receives.
struct CountingObserver : Ostrel::SignalEventNotification0 {
  void Notify() override { ++count; }
  int count = 0;
};

}  // namespace KeptoraTest
