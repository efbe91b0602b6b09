// Web-service requests and error reports against the reference server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

#include "config/CertificateTrust.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "network/ErrorReport.h"
#include "network/WebserviceRequestPoster.h"
#include "tests/network/LocalSockets.h"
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
    server_.Serve(configuration_);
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

TEST_F(WebService, ChunksFollowTheChunkSizeAndProgressIsOfTheWholeFile) {
  struct Recorder : Model::WebserviceRequestPoster::ProgressObserver {
    void Notify(const std::wstring&, const float& fraction, const int32_t& bytes) override {
      fractions.push_back(fraction);
      writes.push_back(bytes);
    }
    std::vector<float> fractions;
    std::vector<int32_t> writes;
  };
  // A 2500-byte body as a whole file, and as the middle and the last
  // quarter of a 10000-byte file; the closing report (bytes -1) says how
  // far the file, not the body, has come.
  struct Case {
    const char* name;
    int64_t total, offset;
    std::vector<float> fractions;
  };
  const Case cases[] = {
      {"whole file", 2500, 0, {1024 / 2500.f, 2048 / 2500.f, 1.0f, 1.0f}},
      {"middle segment", 10000, 5000, {0.6024f, 0.7048f, 0.75f, 0.75f}},
      {"last segment", 10000, 7500, {0.8524f, 0.9548f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    Model::WebserviceRequestPoster::chunkSize = 1024;
    Model::WebserviceRequestPoster poster(configuration_, nullptr, console_);
    poster.progress.Subscribe(&recorder);
    poster.SetProgressContext(c.total, c.offset, 2500);
    // The bytes are no form: the server refuses them whether it is strict
    // or not. The test looks only at how the transport writes them.
    poster.PostBytes(std::vector<uint8_t>(2500, 'x'), true);
    EXPECT_EQ(recorder.writes, (std::vector<int32_t>{1024, 1024, 452, -1}));
    ASSERT_EQ(recorder.fractions.size(), c.fractions.size());
    for (size_t i = 0; i < c.fractions.size(); ++i) EXPECT_FLOAT_EQ(recorder.fractions[i], c.fractions[i]) << i;
    EXPECT_GE(Model::WebserviceRequestPoster::chunkSize.load(), 1024);
    EXPECT_LE(Model::WebserviceRequestPoster::chunkSize.load(), 102400);
  }
}

// A cancel from another thread ends the post wherever it is: while the
// body is still being written into the request (nothing reaches the
// server), while the body is on the wire, and while the answer is awaited
// (the transfer stops, with libcurl's abort code). A local server holds the
// transfer at each point. The time limit stays at its default of minutes,
// beyond the test's own, so no post here ends with the abort code unless
// the cancel stopped it.
TEST(WebServiceCancel, ACancelEndsThePostWheneverItComes) {
  enum class At { WritingTheBody, SendingTheBody, AwaitingTheAnswer };
  struct Case {
    const char* name;
    At at;
    size_t bodySize;  // far larger than the socket buffers when it is to be held mid-send
    std::wstring failure;
  };
  const Case cases[] = {
      {"writing the body", At::WritingTheBody, 4096, L""},
      {"sending the body", At::SendingTheBody, 16 << 20, L"Http error (42) "},
      {"awaiting the answer", At::AwaitingTheAnswer, 100, L"Http error (42) "},
  };
  Configuration configuration(Platform::SystemEnvironment::Default());
  std::ostringstream console;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptoraTest::HeldServer server(c.at == At::SendingTheBody ? KeptoraTest::HeldServer::ReadUntil::SomeOfTheBody
                                                              : KeptoraTest::HeldServer::ReadUntil::WholeRequest);
    Model::WebserviceRequestPoster::chunkSize = 1024;
    Model::WebserviceRequestPoster poster(configuration, nullptr, console);
    poster.SetTarget(Ostrel::Text::Utf8ToWide(server.Url()));
    // Holds the writing after its first piece until the cancel has returned.
    struct PauseAtFirstWrite : Model::WebserviceRequestPoster::ProgressObserver {
      void Notify(const std::wstring&, const float&, const int32_t&) override {
        if (std::exchange(first, false)) {
          writing.set_value();
          cancelled.get_future().wait();
        }
      }
      bool first = true;
      std::promise<void> writing, cancelled;
    } pause;
    if (c.at == At::WritingTheBody) poster.progress.Subscribe(&pause);

    std::wstring answer = L"(none)", failure;
    std::thread post([&] {
      try {
        answer = poster.PostBytes(std::vector<uint8_t>(c.bodySize, 'x'), true);
      } catch (const Ostrel::WebException& e) {
        failure = e.Message();
      }
      server.ClientFinished();
    });
    if (c.at == At::WritingTheBody) {
      pause.writing.get_future().wait();
    } else {
      EXPECT_TRUE(server.WaitUntilHeld());
    }
    poster.Cancel();
    pause.cancelled.set_value();
    // A post the cancel missed fails here, on the closed connection, with
    // another code.
    server.Release();
    post.join();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(answer, c.failure.empty() ? L"" : L"(none)");
    EXPECT_EQ(server.Accepted(), c.at != At::WritingTheBody);
    EXPECT_EQ(poster.PostBytes(std::vector<uint8_t>(10, 'x'), false), L"") << "stays cancelled";
  }
}

// A body of `size` bytes made up as it is read, which can fail or end early
// at `stopAt`, as a file that cannot be read on or was cut short.
class MadeUpBody final : public BodySource {
 public:
  enum class Stop { Never, Fails, EndsEarly };
  explicit MadeUpBody(int64_t size, Stop stop = Stop::Never, int64_t stopAt = 0)
      : size_(size), stop_(stop), stopAt_(stop == Stop::Never ? size : stopAt) {}
  int64_t size() const override { return size_; }
  size_t Read(void* into, size_t max) override {
    if (position_ >= stopAt_) {
      if (stop_ == Stop::Fails) throw Ostrel::IOException(L"the disk is gone");
      return 0;
    }
    const size_t count = static_cast<size_t>(std::min<int64_t>(stopAt_ - position_, static_cast<int64_t>(max)));
    std::memset(into, 'x', count);
    position_ += static_cast<int64_t>(count);
    return count;
  }
  bool Rewind() override {
    position_ = 0;
    return true;
  }

 private:
  int64_t size_;
  Stop stop_;
  int64_t stopAt_;
  int64_t position_ = 0;
};

// A body read while it is sent ends the post, never as a whole body, when
// it is cancelled from another thread or from the poster's own progress
// report (the thread that performs, which must not wait for itself), and
// when its source fails or ends early: the source's own failure, or a file
// read failure, is raised in place of a transport error.
TEST(WebServiceCancel, AStreamedBodyEndsThePostWhenCancelledOrWhenItsSourceFails) {
  enum class By { AnotherThread, ProgressReport, Source };
  struct Case {
    const char* name;
    By by;
    MadeUpBody::Stop stop;
    std::string outcome;
  };
  const Case cases[] = {
      {"cancel from another thread", By::AnotherThread, MadeUpBody::Stop::Never, "web: Http error (42) "},
      {"cancel from a progress report", By::ProgressReport, MadeUpBody::Stop::Never, "web: Http error (42) "},
      {"source fails", By::Source, MadeUpBody::Stop::Fails, "io: the disk is gone"},
      {"source ends early", By::Source, MadeUpBody::Stop::EndsEarly,
       "file: The content ended after 1048576 of 16777216 bytes"},
  };
  Configuration configuration(Platform::SystemEnvironment::Default());
  std::ostringstream console;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held part-way through the body, the transfer waits on the socket,
    // where a cancel from elsewhere finds it; otherwise the server waits for
    // the whole request, and says whether it came.
    KeptoraTest::HeldServer server(c.by == By::AnotherThread ? KeptoraTest::HeldServer::ReadUntil::SomeOfTheBody
                                                             : KeptoraTest::HeldServer::ReadUntil::WholeRequest);
    Model::WebserviceRequestPoster poster(configuration, nullptr, console);
    poster.SetTarget(Ostrel::Text::Utf8ToWide(server.Url()));
    struct CancelAtFirstReport : Model::WebserviceRequestPoster::ProgressObserver {
      void Notify(const std::wstring&, const float&, const int32_t&) override { poster->Cancel(); }
      Model::WebserviceRequestPoster* poster = nullptr;
    } cancelAtReport;
    cancelAtReport.poster = &poster;
    if (c.by == By::ProgressReport) poster.progress.Subscribe(&cancelAtReport);

    RequestForm form(true);
    form.AddField(L"a", L"s");
    MadeUpBody body(16 << 20, c.stop, 1 << 20);
    std::string outcome = "answered";
    std::thread post([&] {
      try {
        poster.PostStream(form, L"fc", body, true);
      } catch (const Ostrel::WebException& e) {
        outcome = "web: " + Ostrel::Text::WideToUtf8(e.Message());
      } catch (const Ostrel::KeptoraFileAccessWhileReadingException& e) {
        outcome = "file: " + Ostrel::Text::WideToUtf8(e.Message());
      } catch (const Ostrel::IOException& e) {
        outcome = "io: " + Ostrel::Text::WideToUtf8(e.Message());
      }
      server.ClientFinished();
    });
    if (c.by == By::AnotherThread) {
      EXPECT_TRUE(server.WaitUntilHeld());
      poster.Cancel();
    } else {
      EXPECT_FALSE(server.WaitUntilHeld()) << "the whole request arrived";
    }
    // A post the cancel missed fails here, on the closed connection, with
    // another code.
    server.Release();
    post.join();
    EXPECT_EQ(outcome, c.outcome);
    if (c.by != By::Source) {
      MadeUpBody again(10);
      EXPECT_EQ(poster.PostStream(form, L"fc", again, false), L"") << "stays cancelled";
    }
  }
}

// A kept connection the server closes just as a request comes in is
// replaced, and the request sent again on the new one: a body read while it
// is sent is read again from its start, and goes out whole.
TEST(WebServiceStream, ABodySentAgainOnANewConnectionIsReadAgainFromItsStart) {
  KeptoraTest::DroppingKeptServer server;
  Configuration configuration(Platform::SystemEnvironment::Default());
  std::ostringstream console;
  ConnectionTokenHolder holder;
  Model::WebserviceRequestPoster poster(configuration, &holder, console);
  poster.SetTarget(Ostrel::Text::Utf8ToWide(server.Url()));
  RequestForm form(true);
  form.AddField(L"a", L"s");
  EXPECT_EQ(poster.PostForm(form, false), L"resp=1");
  MadeUpBody body(5000);
  EXPECT_EQ(poster.PostStream(form, L"fc", body, false), L"resp=1");

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  RequestForm frozen = form;
  frozen.AddFilePart(L"fc", std::vector<uint8_t>(5000, 'x'));
  const std::vector<uint8_t>& whole = frozen.FrozenBody();
  EXPECT_EQ(requests[2].substr(requests[2].find("\r\n\r\n") + 4), std::string(whole.begin(), whole.end()));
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
