// Opens a file's backup results page in the user's browser. The page's
// address carries the account's password, so it is never printed: the
// engine sends it only to the program that serves its log socket and asked
// for it, and this program hands it to xdg-open alone.
#include <chrono>

#include "foundation/TextConversion.h"
#include "ipc/PipeMessageCodec.h"
#include "platform/SystemServices.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Text.h"

namespace Keptoractl {

int Results(Context& context) {
  using namespace KeptoraNative::Ipc;
  if (context.arguments.size() != 1) throw Failure("usage: keptoractl results PATH", 2);
  EngineSession& session = context.session;
  if (!session.Serving()) {
    throw Failure("the engine sends a results page only to the program that serves its log socket, and another "
                  "keptoractl serves it now: run this where that one runs, or end it first");
  }
  const std::string path = AbsolutePath(context.arguments[0]);
  ReceivedMessage page = [&] {
    try {
      return session.Ask(BuildShellVerb(Wide(path), L"fileInfo"), kLaunchUrl);
    } catch (const Failure&) {
      throw Failure("the engine sent no results page for " + path + " (its log says why)", 3);
    }
  }();
  const std::string address = Ostrel::Text::WideToUtf8(page.Text(12, kPathUnits));
  const std::string query = Ostrel::Text::WideToUtf8(page.Text(kSecondFieldOffset, 10000));
  if (address.rfind("https://", 0) != 0) throw Failure("the engine's results page is no https address");
  // Whatever the opener prints may hold the address: it is kept, not shown.
  std::string output;
  const int status =
      Platform::SystemServices::Default().RunCommand({"xdg-open", query.empty() ? address : address + "?" + query},
                                                     &output);
  if (status == -1) throw Failure("cannot open the results page: xdg-open is not installed (package xdg-utils)");
  if (status != 0) throw Failure("xdg-open could not open the results page (exit status " + std::to_string(status) + ")");
  context.out << "The results page of " << Shown(Wide(path)) << " is open in the browser.\n";
  return 0;
}

}  // namespace Keptoractl
