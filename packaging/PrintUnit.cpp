// Writes the service's unit for the installed engine at build time, from the
// same text "KeptoraCrawler install" writes.
//
//   print_unit EXECUTABLE OUTPUT
#include <fstream>
#include <iostream>

#include "app/ServiceHost.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: print_unit EXECUTABLE OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << KeptoraNative::ServiceUnitText(KeptoraNative::ServiceHostEnvironment::Default(), argv[1]);
  out.close();
  if (!out) {
    std::cerr << "print_unit: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
