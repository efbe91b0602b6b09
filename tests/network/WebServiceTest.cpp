// Web-service requests and error reports against the reference server.
#include <gtest/gtest.h>

#include <sstream>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "network/ErrorReport.h"
#include "network/WebserviceRequestPoster.h"
#include "tests/network/RefServer.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Network;

class WebService : public testing::Test {
 protected:
  void SetUp() override {
    server_ = KeptoraTest::RefServer::FromFixture();
    if (server_.port == 0) GTEST_SKIP() << "no reference server (run through ctest)";
    port_ = server_.port;
    SetCertificateTrustLocation(Ostrel::Text::Utf8ToWide(server_.ca));
    configuration_.baseServerDomain = L"localhost:" + std::to_wstring(port_);
    configuration_.UserName = L"demo";
    configuration_.PassWord = L"demo";
  }

  std::string AdminGet(const std::string& path) { return server_.Admin("GET", path); }

  KeptoraTest::RefServer server_;
  int port_ = 0;
  Configuration configuration_{Platform::SystemEnvironment::Default()};
  std::ostringstream console_;
};

TEST_F(WebService, ALoginCheckAnswerIsParsedIntoItsKeys) {
  Model::WebserviceRequestPoster poster(configuration_, nullptr, console_);
  poster.SetTarget(LoginUrl(configuration_));
  RequestForm form;
  form.AddField(L"a", L"cl");
  BuildCommonFields(form, configuration_);
  configuration_.dumpRequestsFlag = true;
  ServerResponse answer = ParseResponse(poster.PostForm(form, false));
  EXPECT_EQ(answer[L"resp"], L"1");
  EXPECT_FALSE(answer[L"delay"].empty());
  EXPECT_EQ(console_.str().find("pw=demo"), std::string::npos) << "the dump masks the password";
  EXPECT_NE(console_.str().find("pw=********"), std::string::npos);
}

TEST_F(WebService, ChunksFollowTheChunkSizeAndProgressCoversTheFile) {
  struct Recorder : Model::WebserviceRequestPoster::ProgressObserver {
    void Notify(const std::wstring&, const float& fraction, const int32_t& bytes) override {
      fractions.push_back(fraction);
      writes.push_back(bytes);
    }
    std::vector<float> fractions;
    std::vector<int32_t> writes;
  } recorder;
  Model::WebserviceRequestPoster::chunkSize = 1024;
  Model::WebserviceRequestPoster poster(configuration_, nullptr, console_);
  poster.progress.Subscribe(&recorder);
  poster.SetProgressContext(10000, 5000, 2500);
  // The bytes are no form: the server refuses them whether it is strict or
  // not. The test looks only at how the transport writes them.
  poster.PostBytes(std::vector<uint8_t>(2500, 'x'), true);
  EXPECT_EQ(recorder.writes, (std::vector<int32_t>{1024, 1024, 452, -1}));
  ASSERT_EQ(recorder.fractions.size(), 4u);
  EXPECT_FLOAT_EQ(recorder.fractions[2], 0.75f) << "the last write ends the segment: (2500 + 5000) / 10000";
  EXPECT_FLOAT_EQ(recorder.fractions[3], 1.0f);
  EXPECT_GE(Model::WebserviceRequestPoster::chunkSize.load(), 1024);
  EXPECT_LE(Model::WebserviceRequestPoster::chunkSize.load(), 102400);
}

TEST_F(WebService, AnErrorReportArrivesIntact) {
  SendErrorReport(L"doyouhaveit resp", L"resp=7&delay=x=y pw=hidden", L"/home/demo/a&b=c.txt", configuration_);
  std::string errors = AdminGet("/admin/errors");
  EXPECT_NE(errors.find("resp=7&delay=x=y pw=hidden"), std::string::npos) << errors;
  EXPECT_NE(errors.find("/home/demo/a&b=c.txt"), std::string::npos) << errors;
  EXPECT_NE(errors.find("doyouhaveit resp"), std::string::npos);
}

TEST_F(WebService, AnUndeliverableErrorReportIsOnlyLogged) {
  configuration_.baseServerDomain = L"no-such-host.invalid";
  std::ostringstream console;
  DiagnosticLog log(console, Platform::FileSystem::Default(), std::locale::classic());
  log.Configure(true, false);
  log.SetFile(L"/nonexistent/log.txt", L"", false);
  EXPECT_NO_THROW(SendErrorReport(L"tag", L"data pw=x", L"/p", configuration_, log));
  EXPECT_NE(console.str().find("Network error while sending Error Report to server - Http error (6)"),
            std::string::npos)
      << console.str();
}

}  // namespace
