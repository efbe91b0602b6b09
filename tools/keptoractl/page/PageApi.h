#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/PipeMessageCodec.h"
#include "tools/keptoractl/EngineSession.h"
#include "tools/keptoractl/FileInFlight.h"
#include "tools/keptoractl/page/PageQuery.h"

namespace Keptoractl::Page {

// An answer of the page's API: always a JSON document.
struct ApiAnswer {
  unsigned status = 200;
  std::string body;
};

// The page's questions and changes, answered by the same commands as on the
// command line (their --json documents, their texts), on the one thread that
// talks to the engine. Not thread-safe: that thread alone calls it.
class PageApi {
 public:
  static constexpr int kRatePeriodSeconds = 10;
  static constexpr size_t kRateSamples = 360;  // an hour

  explicit PageApi(EngineSession& session);

  // `target` is the path and query ("/api/info?path=%2Fa"); `body` the
  // request's (POST).
  ApiAnswer Handle(std::string_view method, std::string_view target, const std::string& body);

  // A message the engine sent on its own: the file in flight follows them.
  void Take(const KeptoraNative::Ipc::ReceivedMessage& message);

  // Asks the engine for its rate and keeps it for the chart of the last
  // hour; a failed question is kept as no rate.
  void SampleRate();

 private:
  struct Sample {
    int64_t ticks;
    std::optional<int64_t> bytesPerSecond;
  };

  ApiAnswer Flight() const;
  ApiAnswer Rates() const;

  EngineSession& session_;
  FileInFlight flight_;
  std::deque<Sample> samples_;
};


}  // namespace Keptoractl::Page
