/*
 * Runs the engine's main loop on the console and sends the engine's notices to the user interface.
 * Each round prints a status block if asked to, flushes the message channel, carries out the
 * queued commands, pauses, and then takes at most one key. Notices and page requests go out
 * through the channel and are dropped while there is none. Other threads end the loop with
 * RequestStop, which only sets a flag and cuts the pause short; the engine itself is stopped on
 * the loop's thread, and engineStopped then tells the service host.
 */
#include "app/UIManager.h"

#include <cstdio>
#include <cwchar>
#include <iostream>

#include "config/Configuration.h"
#include "foundation/TextConversion.h"
#include "foundation/TextRepository.h"
#include "ipc/PipeMessageCodec.h"
#include "ipc/TroubleTexts.h"
#include "upload/StatusTexts.h"

namespace KeptoraNative::UI {

// Polled by the service's main, which ends its wait when the engine has stopped by itself.
std::atomic<bool> engineStopped{false};

namespace {

// Text keys indexed by status.cycleStatus, so their order must follow its numbers. A new name also
// needs the upper bound in StatusBlock raised.
const wchar_t* const kCycleStateNames[] = {L"Starting", L"Running", L"Suspending", L"Completed", L"Aborted"};

// Clears a terminal and puts the cursor at the top.
const char kClearScreen[] = "\x1b[2J\x1b[H";

// A time in the console's lines: the time of day in UTC, said so, as
// keptoractl gives its times.
std::wstring ConsoleTime(int64_t ticks) {
  const int64_t seconds = Utility::DateTime(ticks).ToUnixSeconds();
  // The remainder of a negative number is negative in C++, so a day is added before the second
  // remainder: -1 becomes 86399, shown as 23:59:59.
  const int64_t ofDay = (seconds % 86400 + 86400) % 86400;
  wchar_t text[32];
  std::swprintf(text, 32, L"%02lld:%02lld:%02lld UTC", static_cast<long long>(ofDay / 3600),
                static_cast<long long>(ofDay / 60 % 60), static_cast<long long>(ofDay % 60));
  return text;
}

}  // namespace

MacUIManager::Environment MacUIManager::DefaultEnvironment() {
  return Environment{GetStartupOptions(), GetConfiguration(), std::cout, Platform::ConsoleInput::Default(),
                     GetEngineCommandQueue(), DiagnosticLog::Instance()};
}

MacUIManager::MacUIManager(Environment environment) : environment_(environment) {}

void MacUIManager::RequestStop() {
  // The flag goes first: Run tests it right after the wait, and a wake without it would let
  // another round begin.
  stopRequested_ = true;
  wake_.Set();
}

std::string MacUIManager::StatusBlock(const EngineControl::Status& status) const {
  std::string block;
  // Mode 2 redraws the block in place; in other modes the blocks follow one another.
  if (environment_.options.statusDisplayMode == 2) block += kClearScreen;
  if (status.crawling) block += "Crawling... ";
  // Nothing queued and nothing done yet is shown as 0.0%, not as a division
  // by zero.
  const int64_t all = status.toBackup + status.backedUp;
  // With 3 files backed up and 1 to go this is 300 / 4, shown as 75.0%. Failures have no part in
  // it.
  const double share = all > 0 ? static_cast<double>(status.backedUp) * 100.0 / static_cast<double>(all) : 0.0;
  char percentage[32];
  std::snprintf(percentage, sizeof percentage, "%.1f", share);
  block += "To Backup: " + std::to_string(status.toBackup) + " Backed up: " + std::to_string(status.backedUp) +
           " (" + percentage + "%)" + " Failures: " + std::to_string(status.failures) + "\n";
  // A number outside the name table is shown as its first state instead of reading past the table.
  const int32_t state = status.cycleStatus >= 0 && status.cycleStatus <= 4 ? status.cycleStatus : 0;
  block += "Status: " + Ostrel::Text::WideToUtf8(GetText(kCycleStateNames[state])) + "\n";
  if (status.uploads) {
    const EngineControl::Status::Transfer& transfer = status.transfer;
    // The dash stands for a missing rate, which is not the same as a rate of zero.
    const std::string rate =
        transfer.bytesPerSecond ? Ostrel::Text::WideToUtf8(Model::FormatByteRate(*transfer.bytesPerSecond)) : "-";
    block += "Bytes backed up: " + Ostrel::Text::WideToUtf8(Model::FormatByteCount(transfer.bytesBackedUp)) +
             " To backup: " + Ostrel::Text::WideToUtf8(Model::FormatByteCount(transfer.bytesToBackup)) +
             " Rate: " + rate + " Time to finish: " + Ostrel::Text::WideToUtf8(transfer.timeToFinish) + "\n";
  }
  for (const std::wstring& line : Ipc::TroubleLines(status.trouble, ConsoleTime)) {
    block += Ostrel::Text::WideToUtf8(line) + "\n";
  }
  return block;
}

// The flag is set even without an engine, so that a host waiting for it still ends. It comes after
// Stop, so that it does not announce a stop still under way.
void MacUIManager::StopEngine() {
  if (engine_ != nullptr) engine_->Stop();
  engineStopped = true;
}

// Returns false for q alone, after stopping the engine, which tells Run to return without stopping
// it again. The engine is called directly, not through the command queue, because Run calls this
// on the main loop already.
bool MacUIManager::OnKey(char key) {
  StartupOptions& options = environment_.options;
  Configuration& configuration = environment_.configuration;
  switch (key) {
    case '0':
      options.verbose = false;
      options.dumpCrawler = false;
      configuration.dumpRequestsFlag = false;
      configuration.dumpResponsesFlag = false;
      // The log has to be told of the change too, here and for key 1; whether logging is enabled
      // stays as it was.
      environment_.log.Configure(false, options.loggingEnabled);
      break;
    case '1':
      options.verbose.Toggle();
      environment_.log.Configure(options.verbose, options.loggingEnabled);
      break;
    case '2':
      options.dumpCrawler.Toggle();
      break;
    case '3':
      configuration.dumpRequestsFlag.Toggle();
      break;
    case '4':
      configuration.dumpResponsesFlag.Toggle();
      break;
    case 'f':
      if (engine_ != nullptr) engine_->RefreshBackup();
      break;
    case 'q':
      environment_.console << "\n" << std::flush;
      StopEngine();
      return false;
    case 'r':
      if (engine_ != nullptr) engine_->ConfirmRestartBackup();
      break;
    case 's':
      if (engine_ != nullptr) engine_->Suspend();
      break;
    default:
      break;
  }
  return true;
}

void MacUIManager::Send(const std::string& message, bool queued) {
  // The pointer is read once, so the test and the call use the same channel even if it is replaced
  // in between.
  if (Ipc::PipeMessages* channel = channel_) channel->Send(message, !queued);
}

void MacUIManager::ShowBackupSuspended() { Send(Ipc::BuildHeaderOnly(Ipc::kBackupSuspended)); }

void MacUIManager::ShowBackupActivated() { Send(Ipc::BuildHeaderOnly(Ipc::kBackupActivated)); }

void MacUIManager::ShowProgressText(const std::wstring& text, float fraction) {
  Send(Ipc::BuildProgress(text, fraction), true);
}

void MacUIManager::OpenPage(const std::wstring& url, const std::wstring& data,
                            const Platform::PeerCredentials& requester) {
  if (Ipc::PipeMessages* channel = channel_) channel->SendTo(Ipc::BuildLaunchUrl(url, data, 0), requester);
}

void MacUIManager::OpenPageVariant(const std::wstring& url, const std::wstring& data,
                                   const Platform::PeerCredentials& requester) {
  if (Ipc::PipeMessages* channel = channel_) channel->SendTo(Ipc::BuildLaunchUrl(url, data, 1), requester);
}

void MacUIManager::Run() {
  while (!stopRequested_) {
    if (environment_.options.statusDisplayMode != 0 && engine_ != nullptr) {
      environment_.console << StatusBlock(engine_->CurrentStatus()) << std::flush;
    }
    if (Ipc::PipeMessages* channel = channel_) channel->Flush();
    environment_.commands.ExecuteAll();
    // A stop request cuts the round's pause short.
    wake_.WaitFor(environment_.round);
    // Tested again after the pause, so that a requested stop does not handle one more key first.
    if (stopRequested_) break;
    // A daemon's loop takes no keys, so it ends through the stop flag alone.
    if (!environment_.options.daemon) {
      if (auto key = environment_.keys.TakeKey()) {
        if (!OnKey(*key)) return;
      }
    }
  }
  environment_.console << "\n" << std::flush;
  StopEngine();
}

// C++ runs a local static's initialiser once and holds up concurrent first callers, so the
// service's main and its worker thread get the same manager whichever asks first.
MacUIManager& GetUIManager() {
  static auto* manager = new MacUIManager();  // never destroyed: the service host waits on it until exit
  return *manager;
}

}  // namespace KeptoraNative::UI
