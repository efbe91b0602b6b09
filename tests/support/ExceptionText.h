#pragma once

#include <functional>
#include <string>

#include "foundation/Exceptions.h"

namespace KeptoraTest {

// The message of the OstrelException `action` raises, or "(nothing raised)".
inline std::wstring MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const OstrelException& e) {
    return e.Message();
  }
  return L"(nothing raised)";
}

}  // namespace KeptoraTest
