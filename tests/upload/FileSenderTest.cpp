// The file sender against the reference server: real HTTPS on loopback, a
// strict server that refuses any departure from the wire form.
#include "upload/FileSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <regex>
#include <sstream>

#include "config/CertificateTrust.h"
#include "foundation/Clock.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "service/shadowcopy/ShadowCopyFlag.h"
#include "service/shadowcopy/ShadowCopyImpl.h"
#include "network/WebForm.h"
#include "tests/network/RefServer.h"
#include "tests/support/CountingObserver.h"
#include "tests/support/TempFolder.h"
#include "upload/FileChecksum.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

class FileSenderTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = KeptoraTest::RefServer::FromFixture();
    if (server_.port == 0) GTEST_SKIP() << "no reference server (run through ctest)";
    server_.Serve(configuration_);
    options_.veryFast = 1;
    server_.Admin("POST", "/admin/config", R"({"segsize": 1048576, "delay": 10})");
    seed_ = std::random_device{}();
  }
  void TearDown() override {
    if (server_.port != 0) server_.Admin("DELETE", "/admin/faults");
  }

  FileSender::Environment Environment() {
    return FileSender::Environment{configuration_, options_,  Platform::FileSystem::Default(),
                                   log_,           engine_,   reports_,
                                   [](const std::wstring& key) { return L"text of " + key; },
                                   nullptr,        L"/tmp",   [this](int32_t ms) { sleeps_.push_back(ms); }};
  }

  // A file of `size` random bytes, new to the server.
  FileQueueInfo MakeFile(const std::string& name, size_t size) {
    content_ = RandomBytes(size, seed_++);
    dir_.WriteFile(name, content_);
    FileQueueInfo entry;
    entry.path = dir_.WideChild(name);
    return entry;
  }

  std::string Stored(const FileQueueInfo& entry) {
    std::string path;
    for (unsigned char c : Ostrel::Text::WideToUtf8(entry.Path())) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      path += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return server_.Admin("GET", "/admin/download?user=demo&path=" + path);
  }

  // The uploads ("s" requests) the server has seen since `since`.
  int Uploads(const std::string& since) {
    const std::string log = server_.Admin("GET", "/admin/requests?since=" + since);
    const std::regex upload("\"action\": \"s\"");
    return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), upload), std::sregex_iterator()));
  }
  std::string LastSeq() {
    const std::string log = server_.Admin("GET", "/admin/requests");
    const std::regex number("\"seq\": (\\d+)");
    std::string seq = "0";
    for (auto it = std::sregex_iterator(log.begin(), log.end(), number);
         it != std::sregex_iterator(); ++it) {
      seq = (*it)[1];
    }
    return seq;
  }

  KeptoraTest::RefServer server_;
  KeptoraTest::TempFolder dir_;
  Configuration configuration_{Platform::SystemEnvironment::Default()};
  StartupOptions options_;
  std::ostringstream console_;
  DiagnosticLog log_{console_, Platform::FileSystem::Default(), std::locale::classic()};
  EngineNotificationCenter engine_;
  NoSenderReports reports_;
  std::vector<int32_t> sleeps_;
  std::string content_;
  uint32_t seed_ = 0;
};

// A new small file goes up whole and is stored byte for byte; sent again,
// the server already has it and nothing is uploaded.
TEST_F(FileSenderTest, ASmallFileGoesUpWholeOnceAndIsThenKnown) {
  FileSender sender(Environment(), nullptr, false, console_);
  FileQueueInfo entry = MakeFile("small.txt", 5000);
  const std::string before = LastSeq();
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_EQ(Uploads(before), 1);
  EXPECT_EQ(Stored(entry), content_);
  EXPECT_EQ(configuration_.backupStatistics.numFilesActuallyTransferred, 1);
  ASSERT_TRUE(entry.checksum.has_value());
  EXPECT_EQ(entry.checksum->size(), 40u);

  const std::string again = LastSeq();
  ASSERT_TRUE(sender.SendFile(entry));
  EXPECT_EQ(sender.result(), AlreadyInStowvault);
  EXPECT_EQ(Uploads(again), 0);
  EXPECT_EQ(configuration_.backupStatistics.numFilesAlreadyHaveit, 1);
}

// Above the server's segment size the file goes in segments; the copy the
// server assembles is the file.
TEST_F(FileSenderTest, ALargeFileGoesUpInSegments) {
  FileSender sender(Environment(), nullptr, false, console_);
  FileQueueInfo entry = MakeFile("big.bin", 5 * 1024 * 1024 + 123);
  const std::string before = LastSeq();
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_EQ(Uploads(before), 6);
  EXPECT_EQ(configuration_.backupStatistics.numSegmentsPhysicallySent, 6);
  EXPECT_EQ(Stored(entry), content_);
}

// Each answer the server may give instead of a plain one ends the file
// with its own result, or raises what the dispatcher maps.
TEST_F(FileSenderTest, AnswersOtherThanYesOrNo) {
  struct Case {
    const char* fault;
    int32_t result;
    const char* raises;  // "" when SendFile returns
  };
  // Each fault for the duplicate check alone: the server serves requests
  // at once, and one still under way from an earlier test (a login check)
  // must not take a fault meant for this one.
  const Case cases[] = {
      {R"({"name": "account_problem", "times": 1, "actions": ["hi"]})", ProblemWithUserAccount, ""},
      {R"({"name": "bad_delay", "value": "soon", "times": 1, "actions": ["hi"]})", Transferring, "server"},
      {R"({"name": "missing_key", "keys": ["resp"], "times": 1, "actions": ["hi"]})", Transferring, "generic"},
      {R"({"name": "garbage", "body": "resp=7\ndelay=5\n", "times": 1, "actions": ["hi"]})", Transferring, "generic"},
      {R"({"name": "refuse_segments"})", TransferError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    server_.Admin("DELETE", "/admin/faults");
    server_.Admin("POST", "/admin/faults", c.fault);
    FileSender sender(Environment(), nullptr, false, console_);
    FileQueueInfo entry = MakeFile("answer.txt", 3000);
    if (std::string(c.raises) == "server") {
      EXPECT_THROW(sender.SendFile(entry), Ostrel::KeptoraServerErrorException);
    } else if (std::string(c.raises) == "generic") {
      EXPECT_THROW(sender.SendFile(entry), Ostrel::KeptoraGenericException);
    } else {
      EXPECT_FALSE(sender.SendFile(entry));
      EXPECT_EQ(sender.result(), c.result);
      if (c.result == TransferError) {
        EXPECT_EQ(sender.errorText(), L"0") << "the server's refusal";
      }
    }
  }
  EXPECT_EQ(configuration_.backupStatistics.numSegmentsFailed, 3) << "refused three times";
}

// The server's pace is the run's, not one sender's: a sender made after
// another learned the server's delay pauses by it from the start, even for
// a file it uploads without asking (one the prefetcher already asked about).
TEST_F(FileSenderTest, TheServersPaceOutlivesTheSenderThatLearnedIt) {
  options_.veryFast = 0;
  server_.Admin("POST", "/admin/config", R"({"delay": 37})");
  ServerPace pace;
  FileSender::Environment shared = Environment();
  shared.pace = &pace;
  EXPECT_EQ(FileSender(shared, nullptr, false, console_).ThrottleDelayMs(), ServerPace::kInitialDelayMs)
      << "nothing learned yet";

  FileQueueInfo entry = MakeFile("asked.txt", 100);
  FileSender prefetcher(shared, nullptr, true, console_);
  ASSERT_TRUE(prefetcher.SendFile(entry)) << prefetcher.lastAnswer();
  ASSERT_EQ(prefetcher.result(), Prefetched_DONOTTRANSLATE_);

  FileSender uploader(shared, nullptr, false, console_);
  EXPECT_EQ(uploader.ThrottleDelayMs(), 37);
  entry.flags |= FileQueueInfo::kUploadWithoutAsking;
  ASSERT_TRUE(uploader.SendFile(entry)) << uploader.lastAnswer();
  EXPECT_EQ(uploader.result(), Uploaded);
  EXPECT_EQ(uploader.ThrottleDelayMs(), 37);
  EXPECT_EQ(FileSender(Environment(), nullptr, false, console_).ThrottleDelayMs(), ServerPace::kInitialDelayMs)
      << "a sender sharing no pace starts from the initial one";

  // Under a throttle level the learned delay is what the level works on.
  configuration_.ThrottleManual = 5;
  EXPECT_EQ(uploader.ThrottleDelayMs(), 18);
}

// Values from the server are taken only within bounds: a segment size that
// would size a buffer of gigabytes, a pause of days, a segment to resume at
// beyond the file's last. Each is an improper answer that names the value.
TEST_F(FileSenderTest, ValuesOutOfBoundsAreImproperAnswers) {
  struct Case {
    std::vector<std::string> faults;  // in the order they fire
    size_t size;
    const char* said;
  };
  const Case cases[] = {
      {{R"({"name": "garbage", "times": 1, "body": "resp=0\ndelay=5\nsegsize=3000000000\n"})"}, 3000,
       "segsize out of range: 3000000000"},
      {{R"({"name": "garbage", "times": 1, "body": "resp=1\ndelay=99999999999\n"})"}, 3000,
       "delay out of range: 99999999999"},
      {{R"({"name": "garbage", "times": 1, "body": "resp=0\ndelay=5\nsegsize=1048576\n"})",
        R"({"name": "garbage", "times": 1, "body": "resp=1\ndelay=5\nresume_segment=7\n"})"},
       2 * 1024 * 1024 + 500, "resume_segment out of range: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    server_.Admin("DELETE", "/admin/faults");
    for (const std::string& fault : c.faults) server_.Admin("POST", "/admin/faults", fault);
    FileSender sender(Environment(), nullptr, false, console_);
    FileQueueInfo entry = MakeFile("bounded.bin", c.size);
    try {
      sender.SendFile(entry);
      ADD_FAILURE() << "taken: " << Ostrel::Text::WideToUtf8(sender.lastAnswer());
    } catch (const Ostrel::KeptoraServerErrorException& e) {
      EXPECT_NE(e.Message().find(Ostrel::Text::Utf8ToWide(c.said)), std::wstring::npos)
          << Ostrel::Text::WideToUtf8(e.Message());
    }
  }
}

// An answer reaches the failure list and the log cut to a line's size.
TEST_F(FileSenderTest, ALongAnswerIsShownCut) {
  const std::string body(50000, 'x');
  server_.Admin("POST", "/admin/faults",
                R"({"name": "garbage", "times": 1, "body": "resp=7\ndelay=5\n)" + body + "\"}");
  FileSender sender(Environment(), nullptr, false, console_);
  FileQueueInfo entry = MakeFile("long.txt", 100);
  EXPECT_THROW(sender.SendFile(entry), Ostrel::KeptoraGenericException);
  EXPECT_LE(sender.lastAnswer().size(), Network::kAnswerExcerptChars + 40);
  EXPECT_NE(sender.lastAnswer().find(L"more characters"), std::wstring::npos);
}

// Maintenance: the sender waits and asks again until the server is back.
TEST_F(FileSenderTest, MaintenanceIsWaitedOut) {
  server_.Admin("POST", "/admin/faults", R"({"name": "maintenance", "times": 2})");
  KeptoraTest::CountingObserver maintenance;
  FileSender sender(Environment(), nullptr, false, console_);
  sender.maintenanceNotification.Subscribe(&maintenance);
  FileQueueInfo entry = MakeFile("later.txt", 100);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_EQ(maintenance.count, 2);
  EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), 1000), 2);
}


// Calls `act` once, on the first progress event past `fraction` of the file.
struct AtProgress : Ostrel::SignalEventNotification3<std::wstring, float, int32_t> {
  AtProgress(float at, std::function<void()> what) : fraction(at), act(std::move(what)) {}
  void Notify(const std::wstring&, const float& reached, const int32_t& bytes) override {
    if (!done && bytes != -1 && reached >= fraction) {
      done = true;
      act();
    }
  }
  float fraction;
  std::function<void()> act;
  bool done = false;
};

// Sends `entry` with a sender cancelled once `fraction` of it went out;
// the sender's result.
int32_t SendCancelledAt(FileSender::Environment environment, std::ostream& console, FileQueueInfo& entry,
                        float fraction) {
  FileSender sender(std::move(environment), nullptr, false, console);
  AtProgress cancel(fraction, [&sender] { sender.Cancel(); });
  sender.progress.Subscribe(&cancel);
  EXPECT_FALSE(sender.SendFile(entry));
  return sender.result();
}

// Cancelled half-way, the transfer ends as suspended; started again, it
// resumes where the server's copy ends and sends only the rest.
TEST_F(FileSenderTest, ACancelledTransferResumesWhereTheServerStopped) {
  FileQueueInfo entry = MakeFile("resume.bin", 4 * 1024 * 1024 + 10);
  const std::string first = LastSeq();
  EXPECT_EQ(SendCancelledAt(Environment(), console_, entry, 0.55f), Suspended);
  const int sentBefore = Uploads(first);
  ASSERT_GE(sentBefore, 2);
  ASSERT_LT(sentBefore, 5);

  const std::string second = LastSeq();
  FileSender sender(Environment(), nullptr, false, console_);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_LE(Uploads(second), 5 - sentBefore + 1) << "the segments the server holds are not sent again";
  EXPECT_EQ(Stored(entry), content_);
}

// The server keeps an unfinished upload under the whole-file checksum (of
// a big file's last 2,000,000 bytes), the size and a time in seconds, which
// a later version can share: here one changed in a segment the server holds,
// with its time put back. Offered to resume after the segments it holds,
// the sender checks each against the bytes on disk now, and the server
// stores the file as it is, not a mix of the two versions.
TEST_F(FileSenderTest, AResumeTheServerOffersIsCheckedSegmentBySegment) {
  FileQueueInfo entry = MakeFile("spliced.bin", 5 * 1024 * 1024 + 10);
  const std::string first = LastSeq();
  SendCancelledAt(Environment(), console_, entry, 0.7f);
  ASSERT_GE(Uploads(first), 3) << "segments 0 to 2 at least are on the server";

  const std::string path = dir_.Child("spliced.bin");
  const auto written = std::filesystem::last_write_time(path);
  content_[1024 * 1024 + 100] = static_cast<char>(content_[1024 * 1024 + 100] ^ 0x5A);  // in segment 1
  dir_.WriteFile("spliced.bin", content_);
  std::filesystem::last_write_time(path, written);

  FileSender sender(Environment(), nullptr, false, console_);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_TRUE(Stored(entry) == content_) << "the server holds the file as it is on disk";
}

// A file changed at its start sends only its first segment again; one that
// changes while it is sent ends as unable to access.
TEST_F(FileSenderTest, ChangesBeforeAndDuringATransfer) {
  FileQueueInfo entry = MakeFile("change.bin", 3 * 1024 * 1024 + 7);
  {
    FileSender sender(Environment(), nullptr, false, console_);
    ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  }
  content_[0] = static_cast<char>(content_[0] ^ 0x5A);
  dir_.WriteFile("change.bin", content_);
  // A rewrite within the file system's clock tick keeps the time; the
  // sender, as the queue, knows a change by its time or size.
  const auto written = std::filesystem::last_write_time(dir_.Child("change.bin"));
  std::filesystem::last_write_time(dir_.Child("change.bin"), written + std::chrono::seconds(2));
  const std::string before = LastSeq();
  {
    FileSender sender(Environment(), nullptr, false, console_);
    ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
    EXPECT_EQ(sender.result(), Uploaded);
  }
  EXPECT_EQ(Uploads(before), 1);
  EXPECT_EQ(Stored(entry), content_);

  FileQueueInfo changing = MakeFile("changing.bin", 3 * 1024 * 1024 + 7);
  const std::string path = dir_.Child("changing.bin");
  AtProgress append(0.2f, [path] { std::ofstream(path, std::ios::binary | std::ios::app) << "late"; });
  FileSender sender(Environment(), nullptr, false, console_);
  sender.progress.Subscribe(&append);
  EXPECT_FALSE(sender.SendFile(changing));
  EXPECT_EQ(sender.result(), UnableToAccessFile);
}

// A stored checksum stands for the very version it was taken of. A rewrite
// of the same size with its last-write time put back (a restored older
// copy) is read again and sent, not taken for the content the server holds.
TEST_F(FileSenderTest, AChecksumIsKeptOnlyForTheVersionItWasTakenOf) {
  FileQueueInfo entry = MakeFile("restored.txt", 4000);
  {
    FileSender sender(Environment(), nullptr, false, console_);
    ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  }
  const auto written = std::filesystem::last_write_time(dir_.Child("restored.txt"));
  content_ = RandomBytes(4000, seed_++);
  dir_.WriteFile("restored.txt", content_);
  std::filesystem::last_write_time(dir_.Child("restored.txt"), written);
  FileSender sender(Environment(), nullptr, false, console_);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_TRUE(Stored(entry) == content_) << "the server holds the content on disk";
}

// A success counts only while the file is still the version that was read
// when the server confirms it: here the file changes while the sender waits
// out the server's maintenance, and the server's "I have it" is about the
// content read before.
TEST_F(FileSenderTest, AFileChangedBeforeTheServerConfirmsIsNotRecorded) {
  FileQueueInfo entry = MakeFile("waiting.txt", 3000);
  {
    FileSender sender(Environment(), nullptr, false, console_);
    ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  }
  server_.Admin("POST", "/admin/faults", R"({"name": "maintenance", "times": 1, "actions": ["hi"]})");
  FileSender::Environment environment = Environment();
  const std::string path = dir_.Child("waiting.txt");
  environment.sleep = [&](int32_t) {
    const auto written = std::filesystem::last_write_time(path);
    dir_.WriteFile("waiting.txt", RandomBytes(3000, seed_++));
    std::filesystem::last_write_time(path, written);
  };
  FileSender sender(environment, nullptr, false, console_);
  EXPECT_FALSE(sender.SendFile(entry));
  EXPECT_EQ(sender.result(), UnableToAccessFile);
}

// The moment a file's content was captured is when its version was read,
// not when the server answered.
TEST_F(FileSenderTest, TheCaptureTimeIsWhenTheFileWasRead) {
  Utility::ManualClock clock(Utility::DateTime::FromUnix(1'800'000'000));
  Utility::ScopedClock use(clock);
  server_.Admin("POST", "/admin/faults", R"({"name": "maintenance", "times": 1, "actions": ["hi"]})");
  FileSender::Environment environment = Environment();
  environment.sleep = [&](int32_t) { clock.AdvanceSeconds(3600); };
  FileSender sender(environment, nullptr, false, console_);
  FileQueueInfo entry = MakeFile("captured.txt", 100);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.captureTime(), Utility::DateTime::FromUnix(1'800'000'000));
}

// A connection dropped in the middle of a segment's body repeats that
// segment (from its duplicate check); the stored file is whole.
TEST_F(FileSenderTest, ADroppedConnectionRepeatsTheSegment) {
  server_.Admin("POST", "/admin/faults", R"({"name": "drop_upload", "after_bytes": 200000, "times": 1})");
  FileQueueInfo entry = MakeFile("dropped.bin", 2 * 1024 * 1024 + 5);
  const std::string before = LastSeq();
  FileSender sender(Environment(), nullptr, false, console_);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_EQ(configuration_.backupStatistics.numSegmentsFailed, 2) << "one for the drop, one for the repeat";
  EXPECT_EQ(Uploads(before), 3) << "three segments answered; the dropped body never was";
  EXPECT_EQ(Stored(entry), content_);
}


// A certificate the engine must refuse raises the certificate warning and
// ends the file; the sender does not retry it every second.
TEST_F(FileSenderTest, ARefusedCertificateRaisesTheWarningAndEndsTheFile) {
  KeptoraTest::CountingObserver warned;
  engine_.certificateWarning.Subscribe(&warned);
  for (const char* kind : {"name", "authority"}) {
    SCOPED_TRACE(kind);
    server_.Admin("POST", "/admin/faults", std::string(R"({"name": "tls", "times": 1, "kind": ")") + kind + "\"}");
    FileSender sender(Environment(), nullptr, false, console_);
    FileQueueInfo entry = MakeFile("trust.txt", 1000);
    EXPECT_FALSE(sender.SendFile(entry));
    EXPECT_EQ(sender.result(), ServerErrorMessage) << "a failure, not the neutral result of a file under way";
    EXPECT_TRUE(sleeps_.empty()) << "no retry of a certificate problem";
  }
  EXPECT_EQ(warned.count, 2);
}


// A duplicate check whose connection is lost is asked again a second later.
TEST_F(FileSenderTest, ALostDuplicateCheckIsAskedAgain) {
  server_.Admin("POST", "/admin/faults", R"({"name": "drop_request", "actions": ["hi"], "times": 1})");
  FileSender sender(Environment(), nullptr, false, console_);
  FileQueueInfo entry = MakeFile("lost.txt", 2000);
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_EQ(sleeps_, std::vector<int32_t>{1000});
  EXPECT_EQ(Stored(entry), content_);
}


// Without a segment size from the server a file goes up whole, read from
// disk while it is sent: it arrives intact, progress runs over the whole
// file to its end, and the dump shows the form without the content. The
// server's largest segment size is the largest file it takes whole; at that
// size the checksum is the one over the file's tail and length.
TEST_F(FileSenderTest, AWholeFileIsReadFromDiskWhileItIsSent) {
  server_.Admin("POST", "/admin/config", R"({"segsize": 2000000})");
  struct RestoreSegmentSize {
    KeptoraTest::RefServer& server;
    ~RestoreSegmentSize() { server.Admin("POST", "/admin/config", R"({"segsize": 1048576})"); }
  } restore{server_};
  struct Recorder : FileSender::ProgressObserver {
    void Notify(const std::wstring&, const float& fraction, const int32_t& bytes) override {
      fractions.push_back(fraction);
      writes.push_back(bytes);
    }
    std::vector<float> fractions;
    std::vector<int32_t> writes;
  } recorder;
  configuration_.dumpRequestsFlag = true;
  FileSender sender(Environment(), nullptr, false, console_);
  sender.progress.Subscribe(&recorder);
  FileQueueInfo entry = MakeFile("whole.bin", 2'000'000);
  const std::string before = LastSeq();
  ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
  EXPECT_EQ(sender.result(), Uploaded);
  EXPECT_EQ(Uploads(before), 1);
  EXPECT_NE(server_.Admin("GET", "/admin/requests?since=" + before).find(R"("sn": "-1")"), std::string::npos)
      << "sent as the whole file";
  EXPECT_EQ(Stored(entry), content_);

  ASSERT_GE(recorder.writes.size(), 3u);
  EXPECT_EQ(recorder.writes.back(), -1);
  EXPECT_FLOAT_EQ(recorder.fractions.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
  EXPECT_GT(std::accumulate(recorder.writes.begin(), recorder.writes.end() - 1, int64_t{0}), 2'000'000)
      << "every byte of the body reported";
  EXPECT_NE(console_.str().find("[2000000 bytes of content]"), std::string::npos);
  EXPECT_LT(console_.str().size(), 100'000u) << "the content is not dumped";
}

// A file that changes while it goes up whole, in size or only in its time,
// ends as unable to access: no mix of two versions reaches the server as a
// whole body, nor is reported sent. A large file is read while it is sent
// and stops short; a small one goes from the copy read with its checksum,
// so the server may hold that version, but whole.
TEST_F(FileSenderTest, AFileChangedWhileItIsSentWholeIsNotSent) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"grows", [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "late"; }},
      {"rewritten in place",
       [](const std::string& path) {
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "new";
         // A rewrite within the clock tick of the last one keeps the time.
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
       }},
  };
  for (const int64_t size : {600'000, 100'000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      FileQueueInfo entry = MakeFile("changing-whole.bin", size);
      const std::string read = content_;
      const std::string path = dir_.Child("changing-whole.bin");
      AtProgress change(0.2f, [&] { c.change(path); });
      const std::string before = LastSeq();
      FileSender sender(Environment(), nullptr, false, console_);
      sender.progress.Subscribe(&change);
      EXPECT_FALSE(sender.SendFile(entry));
      EXPECT_TRUE(change.done);
      EXPECT_EQ(sender.result(), UnableToAccessFile);
      if (size > kSmallFileBytes) {
        EXPECT_EQ(Uploads(before), 0);
      } else {
        ASSERT_EQ(Uploads(before), 1);
        EXPECT_EQ(Stored(entry), read) << "the version that was read";
      }
    }
  }
}


// Files marked for it are read from a snapshot copy in a temporary folder,
// which is gone afterwards whether the copy could be made or not.
TEST_F(FileSenderTest, ASnapshotCopyIsSentAndRemoved) {
  struct Case {
    const char* what;
    bool copyWorks;
    const char* logged;
  };
  const Case cases[] = {
      {"copied", true, "Shadow copy performed of "},
      {"copy failed", false, "Failed to make shadow copy of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptoraTest::TempFolder temporary;
    KeptoraTest::TempFolder logFolder;
    DiagnosticLog log(console_, Platform::FileSystem::Default(), std::locale::classic());
    log.SetFile(logFolder.WideChild("log.txt"), L"", false);
    FileSender::Environment environment = Environment();
    environment.temporaryFolder = Ostrel::Text::Utf8ToWide(temporary.path());
    const bool works = c.copyWorks;
    environment.snapshot = [works](const std::wstring& source, const std::wstring& destination) {
      return works && ShadowCopyFile(source, destination);
    };
    FileSender sender(FileSender::Environment{environment.configuration, environment.options, environment.fileSystem,
                                              log, environment.engine, environment.reports, environment.text,
                                              environment.snapshot, environment.temporaryFolder, environment.sleep},
                      nullptr, false, console_);
    FileQueueInfo entry = MakeFile("locked.doc", 40000);
    entry.flags |= FileQueueInfo::kUseShadowCopy;
    ASSERT_TRUE(sender.SendFile(entry)) << sender.lastAnswer();
    EXPECT_EQ(sender.result(), Uploaded);
    EXPECT_EQ(Stored(entry), content_);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "no copy left behind";
    EXPECT_NE(logFolder.ReadFile("log.txt").find(c.logged), std::string::npos) << logFolder.ReadFile("log.txt");
  }
}

// One snapshot copy at a time in the process: while another holds the
// turn, a cancelled sender makes none.
TEST_F(FileSenderTest, ASnapshotCopyWaitsForItsTurn) {
  ASSERT_TRUE(ShadowCopyFlag::Process().TryTake());
  struct Release {
    ~Release() { ShadowCopyFlag::Process().Release(); }
  } release;
  FileSender::Environment environment = Environment();
  bool copied = false;
  environment.snapshot = [&copied](const std::wstring&, const std::wstring&) { return copied = true; };
  FileSender sender(environment, nullptr, false, console_);
  sender.Cancel();
  FileQueueInfo entry = MakeFile("waiting.doc", 100);
  entry.flags |= FileQueueInfo::kUseShadowCopy;
  EXPECT_FALSE(sender.SendFile(entry));
  EXPECT_FALSE(copied);
}

}  // namespace
