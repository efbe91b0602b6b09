#pragma once

#include <shared_mutex>

namespace KeptoraNative {

// The settings have no lock of their own: they are changed on the main loop
// while the threads that read what changes rest. Applying new settings
// replaces them whole, though, while the status tick and the user
// interface's requests go on reading them on their own threads: those hold
// this shared, the replacement holds it alone.
std::shared_mutex& SettingsReplacementLock();

}  // namespace KeptoraNative
