/*
 * Registers a log with each of a hub's five results events, whose deliveries then arrive through
 * the Notify overloads.
 */
#include "history/TextResultsLogBase.h"

namespace KeptoraNative::Utility {

void TextResultsLogBase::SubscribeTo(ResultsNotificationHub& hub) {
  hub.fileResult.Subscribe(this);
  hub.fileEvent.Subscribe(this);
  hub.message.Subscribe(this);
  hub.fileMessage.Subscribe(this);
  hub.backupComplete.Subscribe(this);
}

}  // namespace KeptoraNative::Utility
