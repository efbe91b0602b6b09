// A live view of the backup until Ctrl-C.
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/Terminal.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/FileInFlight.h"
#include "tools/keptoractl/Interrupt.h"
#include "tools/keptoractl/Queries.h"
#include "tools/keptoractl/Text.h"

namespace Keptoractl {

namespace {

using namespace KeptoraNative::Ipc;
using Clock = std::chrono::steady_clock;

std::string Bar(double fraction, int width) {
  if (!(fraction >= 0)) fraction = 0;  // also a fraction that is no number
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * width + 0.5);
  // Appended, not added up: GCC 12 warns wrongly (restrict) about a
  // literal put before a temporary string.
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  bar += ']';
  return bar;
}

std::string Clip(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  std::string clipped = "...";
  clipped.append(text, text.size() - (width - 3));
  return clipped;
}

std::string Now() {
  return TimeText(KeptoraNative::Utility::DateTime::Now().Raw()).substr(11, 8);
}

class View {
 public:
  View(std::ostream& out, bool terminal, bool active) : out_(out), terminal_(terminal), active_(active) {}

  bool active() const { return active_; }

  void Take(const ReceivedMessage& message) {
    if (message.type() == kFileNotification) {
      const FileNotification note = ReadFileNotification(message);
      if (note.kind != 0) Line(Now() + "  " + Shown(note.resultName) + "  " + Shown(note.path));
    }
    if (flight_.Take(message)) return;
    switch (message.type()) {
      case kString:
        Line(Now() + "  " + Shown(message.Text(12, 1000)));
        break;
      case kBackupActivated:
        active_ = true;
        Line(Now() + "  the backup runs");
        break;
      case kBackupSuspended:
        active_ = false;
        Line(Now() + "  the backup is suspended");
        break;
      default:
        break;
    }
  }

  void Figures(const StatusRecord& status, std::optional<int64_t> rate, const TroubleRecord& trouble) {
    status_ = status;
    rate_ = rate;
    // Trouble is told above the bars as it begins or changes (not at each
    // attempt it counts), and once more when it is over.
    TroubleRecord counted = trouble;
    counted.failedAttempts = 0;
    std::vector<std::string> key = TroubleTexts(counted);
    if (key != trouble_) {
      if (key.empty()) Line(Now() + "  no trouble now");
      for (const std::string& line : TroubleTexts(trouble)) Line(Now() + "  " + line);
      trouble_ = std::move(key);
    }
    if (!terminal_) {
      Line(Now() + "  " + Summary());
    }
  }

  // Draws the two lines at the bottom again (on a terminal), over the
  // ones drawn before, so that they never blink.
  void Draw() {
    if (!terminal_) return;
    if (drawn_) out_ << "\r\033[1A";
    const int columns = Platform::TerminalColumns();
    const int bar = std::max(10, std::min(40, columns - 40));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", flight_.fraction() * 100);
    const std::string file = flight_.path().empty() ? "(no file in flight)" : Shown(flight_.path());
    out_ << "\r" << Bar(flight_.fraction(), bar) << " " << percent << "  "
         << Clip(file, static_cast<size_t>(std::max(10, columns - bar - 12))) << "\033[K\n";
    const double done = status_.filesKnown > 0
                            ? static_cast<double>(status_.filesWithBackupTime) / static_cast<double>(status_.filesKnown)
                            : 1.0;
    out_ << Bar(done, bar) << " " << Summary() << "\033[K" << std::flush;
    drawn_ = true;
  }

  void End() {
    if (terminal_ && drawn_) out_ << "\n";
    out_ << std::flush;
  }

 private:
  std::string Summary() const {
    return std::to_string(status_.filesWithBackupTime) + "/" + std::to_string(status_.filesKnown) + " files, " +
           RateText(rate_) + ", " + DurationText(status_.secondsToFinish) + " to go" +
           (status_.filesFailed > 0 ? ", " + std::to_string(status_.filesFailed) + " failing" : "");
  }

  // A line above the bars: it takes the place of the first, and the bars
  // are drawn again below it.
  void Line(const std::string& text) {
    if (drawn_) out_ << "\r\033[1A";
    drawn_ = false;
    out_ << text << (terminal_ ? "\033[K\n" : "\n");
    if (!terminal_) out_ << std::flush;
  }

  std::ostream& out_;
  bool terminal_;
  bool active_;
  bool drawn_ = false;
  FileInFlight flight_;
  StatusRecord status_;
  std::optional<int64_t> rate_;
  std::vector<std::string> trouble_;
};

}  // namespace

int Watch(Context& context) {
  if (!context.arguments.empty()) throw Failure("watch takes no arguments", 2);
  EngineSession& session = context.session;
  // Every file's progress and result, whatever an earlier user interface
  // asked for.
  session.Send(BuildSetLogMode(0));
  // Then kept by the engine's notices of each change.
  View view(context.out, Platform::StandardOutputIsTerminal(), AskActive(session));
  Clock::time_point nextFigures = Clock::now();
  while (!InterruptRequested()) {
    if (Clock::now() >= nextFigures) {
      // Asking is also the contact that keeps an engine which closes with
      // its user interface running.
      const StatusRecord status = AskStatus(session);
      const TroubleRecord trouble = AskTrouble(session);
      std::optional<KeptoraNative::Model::BackupCycleRecord> cycle = AskCycle(session, 0);
      view.Figures(status, ShownRate(cycle, view.active(), trouble), trouble);
      nextFigures = Clock::now() + std::chrono::seconds(2);
    }
    while (auto message = session.Next(std::chrono::milliseconds(100))) view.Take(*message);
    view.Draw();
  }
  view.End();
  return 0;
}

}  // namespace Keptoractl
