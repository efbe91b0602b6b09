#pragma once

#include <cstdint>
#include <string>

namespace KeptoraNative::Model {

// The user-interface text of a result code (see ResultCode) at an
// ErrorLevel: a failure also says whether it will be tried again, except a
// missing file, which has nothing left to try. A code the engine does not
// know reads as UnknownError. Any thread.
std::wstring ResultCodeText(int32_t code, int32_t level);

}  // namespace KeptoraNative::Model
