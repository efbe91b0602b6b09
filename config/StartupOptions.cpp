#include "config/StartupOptions.h"

namespace KeptoraNative {

StartupOptions& GetStartupOptions() {
  static auto* options = new StartupOptions();  // never destroyed: read until exit
  return *options;
}

}  // namespace KeptoraNative
