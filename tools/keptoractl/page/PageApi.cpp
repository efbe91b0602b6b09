#include "tools/keptoractl/page/PageApi.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <sstream>
#include <vector>

#include "foundation/DateTime.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Queries.h"
#include "tools/keptoractl/Text.h"

namespace Keptoractl::Page {

namespace {

using Command = std::function<int(Context&)>;

ApiAnswer Error(unsigned status, const std::string& text) {
  return {status, JsonObject().Add("error", text).Text()};
}

// A command's failure as the page reads it: given wrongly, no engine, or
// failed.
ApiAnswer FailureAnswer(const Failure& failure) {
  switch (failure.status()) {
    case 2:
      return Error(400, failure.what());
    case 3:
      return Error(503, failure.what());
    default:
      return Error(422, failure.what());
  }
}

// Whether `body` nests objects and arrays no deeper than `most`: the
// parser descends by recursion, and the page sends flat objects only.
bool ShallowJson(const std::string& body, int most) {
  int depth = 0;
  bool inString = false;
  for (size_t at = 0; at < body.size(); ++at) {
    const char c = body[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > most) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// The fields of a JSON object body; nothing when it is no such object.
std::optional<boost::property_tree::ptree> ReadBody(const std::string& body) {
  if (!ShallowJson(body, 2)) return std::nullopt;
  try {
    std::istringstream in(body);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PageApi::PageApi(EngineSession& session) : session_(session) {}

void PageApi::Take(const KeptoraNative::Ipc::ReceivedMessage& message) { flight_.Take(message); }

void PageApi::SampleRate() {
  Sample sample{KeptoraNative::Utility::DateTime::Now().Raw(), std::nullopt};
  try {
    const bool active = AskActive(session_);
    const KeptoraNative::Ipc::TroubleRecord trouble = AskTrouble(session_);
    sample.bytesPerSecond = ShownRate(AskCycle(session_, 0), active, trouble);
  } catch (const Failure&) {
    // An engine that does not answer moves nothing: a gap in the chart.
  }
  samples_.push_back(sample);
  while (samples_.size() > kRateSamples) samples_.pop_front();
}

ApiAnswer PageApi::Flight() const {
  JsonObject json;
  if (!flight_.sending()) {
    json.AddRaw("path", "null");
  } else {
    json.Add("path", Narrow(flight_.path()));
  }
  return {200, json.Add("fraction", flight_.fraction()).Text()};
}

ApiAnswer PageApi::Rates() const {
  std::vector<std::string> samples;
  for (const Sample& sample : samples_) {
    samples.push_back(JsonObject()
                          .AddRaw("time", JsonTime(sample.ticks))
                          .AddRaw("bytesPerSecond",
                                  sample.bytesPerSecond ? std::to_string(*sample.bytesPerSecond) : "null")
                          .Text());
  }
  return {200, JsonObject().Add("periodSeconds", kRatePeriodSeconds).AddRaw("samples", JsonArray(samples)).Text()};
}

ApiAnswer PageApi::Handle(std::string_view method, std::string_view target, const std::string& body) {
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  // Runs a command as keptoractl would, its output being the answer: a JSON
  // document, or (for a change) a text the page shows as the engine's answer.
  auto run = [&](const Command& command, std::vector<std::string> arguments, bool json) -> ApiAnswer {
    std::ostringstream out;
    Context context{session_, std::move(arguments), out, json};
    try {
      command(context);
    } catch (const Failure& failure) {
      return FailureAnswer(failure);
    }
    std::string text = out.str();
    if (json) {
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return {200, text};
    }
    return {200, JsonObject().Add("message", text).Text()};
  };

  if (method == "GET") {
    if (path == "/api/status") return run(Status, {}, true);
    if (path == "/api/flight") return Flight();
    if (path == "/api/rates") return Rates();
    if (path == "/api/history") return run(History, {"20"}, true);
    if (path == "/api/failures") return run(History, {"show", "0"}, true);
    if (path == "/api/config") return run(Config, {"show"}, true);
    if (path == "/api/info") {
      const std::optional<std::string> file = QueryValue(query, "path");
      if (!file || file->empty() || file->front() != '/') return Error(400, "give the file's whole path, from /");
      return run(Info, {*file}, true);
    }
    return Error(404, "no such question");
  }
  if (method != "POST") return Error(405, "only GET and POST");

  const std::optional<boost::property_tree::ptree> fields = ReadBody(body);
  if (!fields) return Error(400, "the request's body is no JSON object");
  if (path == "/api/control") {
    const std::string command = fields->get<std::string>("command", "");
    if (command != "suspend" && command != "resume" && command != "restart") {
      return Error(400, "the command must be suspend, resume or restart");
    }
    return run([&command](Context& context) { return Control(context, command); }, {}, false);
  }
  if (path == "/api/folders") {
    const std::string action = fields->get<std::string>("action", "");
    const std::string folder = fields->get<std::string>("path", "");
    if (action != "add" && action != "remove") return Error(400, "the action must be add or remove");
    if (folder.empty() || folder.front() != '/') return Error(400, "give the folder's whole path, from /");
    return run(Config, {action == "add" ? "add-folder" : "remove-folder", folder}, false);
  }
  return Error(404, "no such change");
}

}  // namespace Keptoractl::Page
