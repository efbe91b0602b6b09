#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/CertificateTrust.h"
#include "config/Configuration.h"
#include "foundation/TextConversion.h"

namespace KeptoraTest {

// The reference server CTest started for the network tests: its port (0
// when the tests run outside ctest), its certificate authority and the
// token its admin interface asks for. It is strict: a request that departs
// from the engine's wire form in any detail is refused.
struct RefServer {
  int port = 0;
  std::string ca;
  std::string adminToken;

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
    if (std::regex_search(json, match, std::regex("\"admin_token\": \"([0-9a-f]+)\""))) server.adminToken = match[1];
    return server;
  }

  // Points `configuration` at this server with the account "demo" and
  // trusts the server's authority, with its faults cleared.
  void Serve(KeptoraNative::Configuration& configuration) const {
    KeptoraNative::SetCertificateTrustLocation(Ostrel::Text::Utf8ToWide(ca));
    configuration.baseServerDomain = L"localhost:" + std::to_wstring(port);
    configuration.UserName = L"demo";
    configuration.PassWord = L"demo";
    Admin("DELETE", "/admin/faults");
  }

  // A call of the admin interface over plain HTTP on loopback; the answer's
  // body (a JSON error when refused). libcurl directly rather than the
  // engine's transport, which sends no headers of the caller's. A fresh
  // handle each time, so every call is one connection of its own (tests
  // count the server's connections). Transport failures throw.
  std::string Admin(const std::string& method, const std::string& path, const std::string& json = "") const {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    const std::string tokenHeader = "X-Admin-Token: " + adminToken;
    struct curl_slist* headers = curl_slist_append(nullptr, tokenHeader.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &RefServer::Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    } else if (method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) throw std::runtime_error("admin " + method + " " + path + ": " + curl_easy_strerror(code));
    return answer;
  }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* answer) {
    static_cast<std::string*>(answer)->append(data, size * count);
    return size * count;
  }
};

}  // namespace KeptoraTest
