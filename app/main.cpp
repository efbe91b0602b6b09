/*
 * Converts the command line, program name included, from UTF-8 to wide strings and exits with
 * KeptoraMain's result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/EngineStartup.h"
#include "foundation/TextConversion.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(Ostrel::Text::Utf8ToWide(argv[i]));
  return KeptoraNative::KeptoraMain(args, std::cout, std::cerr);
}
