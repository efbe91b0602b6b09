#pragma once

#include <string>

namespace KeptoraTest {

// Makes a FIFO at `path`; false when the system refused.
bool MakeFifo(const std::string& path);

}  // namespace KeptoraTest
