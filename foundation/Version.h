#pragma once

namespace KeptoraNative {

// The release both programs print for --version; set by the build from the
// project's version.
inline constexpr char kKeptoraVersion[] = KEPTORA_VERSION;

}  // namespace KeptoraNative
