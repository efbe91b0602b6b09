// keptoractl serve: the status page for the browser.
#include <chrono>
#include <iostream>
#include <thread>

#include "ipc/PipeMessageCodec.h"
#include "platform/SystemServices.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Interrupt.h"
#include "tools/keptoractl/page/EngineWorker.h"
#include "tools/keptoractl/page/PageApi.h"
#include "tools/keptoractl/page/PageGuard.h"
#include "tools/keptoractl/page/PageRoutes.h"
#include "tools/keptoractl/page/PageServer.h"
#include "tools/keptoractl/page/Serve.h"

namespace Keptoractl {

namespace {

uint16_t ParsePort(const std::string& text) {
  try {
    size_t used = 0;
    const long port = std::stol(text, &used);
    // The whole text must be consumed: "80x" stops after 2 of 3 characters and is refused. Text
    // with no number, or one too large for long, throws into the empty catch, so every bad value
    // ends in the same Failure below.
    if (used == text.size() && port >= 0 && port <= 65535) return static_cast<uint16_t>(port);
  } catch (const std::exception&) {
  }
  throw Failure("--port must be a number from 0 to 65535, not \"" + text + "\"", 2);
}

}  // namespace

int Serve(Context& context) {
  uint16_t port = 0;
  bool open = false;
  for (size_t i = 0; i < context.arguments.size(); ++i) {
    const std::string& argument = context.arguments[i];
    if (argument == "--port" && i + 1 < context.arguments.size()) {
      // Steps over the value so that the loop doesn't read it as an option. A trailing --port
      // without a value fails the condition above and ends in the usage message.
      port = ParsePort(context.arguments[++i]);
    } else if (argument == "--open") {
      open = true;
    } else {
      throw Failure("usage: keptoractl serve [--port N] [--open]", 2);
    }
  }

  // Optional so that construction can sit inside the try while the server lives until the function
  // returns.
  std::optional<Page::PageServer> server;
  try {
    server.emplace(port);
  } catch (const std::runtime_error& error) {
    throw Failure(error.what());
  }
  // Takes the port from the server, not from the option: with --port 0 the real number is known
  // only once it listens.
  const Page::PageGuard guard(Page::NewToken(), server->port());
  Page::PageApi api(context.session);
  // Every file's progress and result, for the file in flight.
  context.session.Send(KeptoraNative::Ipc::BuildSetLogMode(0));
  Page::EngineWorker worker(context.session, api);
  Page::PageRoutes routes(guard, worker, api);
  // The server is declared before the routes and so is destroyed after them. This guard, declared
  // last, goes first: it joins the serving thread while routes, worker and api still exist, also
  // when something below throws.
  struct StopServing {
    Page::PageServer& server;
    ~StopServing() { server.Stop(); }
  } stopServing{*server};
  server->Start(routes);

  const std::string address =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=" + guard.token();
  context.out << "Serving the status page at " << address << std::endl;
  if (open) {
    // The address holds the token: it goes to the browser alone, never to
    // a shell.
    const int status = Platform::SystemServices::Default().RunCommand({"xdg-open", address});
    if (status != 0) {
      std::cerr << "keptoractl: xdg-open could not open the page"
                << (status == -1 ? " (is xdg-utils installed?)" : "") << "; open the address above\n";
    }
  }
  while (!InterruptRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace Keptoractl
