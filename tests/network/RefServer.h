#pragma once

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace KeptoraTest {

// The reference server CTest started for the network tests: its port (0
// when the tests run outside ctest) and its certificate authority.
struct RefServer {
  int port = 0;
  std::string ca;

  static RefServer FromFixture() {
    RefServer server;
    const char* state = std::getenv("KEPTORA_REFSERVER_STATE");
    if (state == nullptr) return server;
    std::ifstream in(state);
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    std::smatch match;
    if (std::regex_search(json, match, std::regex("\"port\": (\\d+)"))) server.port = std::stoi(match[1]);
    if (std::regex_search(json, match, std::regex("\"ca\": \"([^\"]+)\""))) server.ca = match[1];
    return server;
  }
};

}  // namespace KeptoraTest
