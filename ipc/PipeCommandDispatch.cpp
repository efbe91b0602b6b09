/*
 * Answers the requests of the command socket. OnClientConnected keeps the peer's credentials; a
 * message is then noted as contact and handled by its type. Restarts, suspension, new
 * configurations and selection lookups are queued as closures for the main loop, while the other
 * requests are handled during the call, with replies sent through the log channel.
 */
#include "ipc/PipeCommandDispatch.h"

namespace KeptoraNative::Ipc {

void PipeCommandDispatch::OnMessageReceived(const ReceivedMessage& message) {
  // Set before the type is looked at, so a message the switch ignores still counts as contact for
  // IPCHandler.
  lastContact_ = Utility::DateTime::Now().Raw();
  // The main loop's work holds the engine (which outlives the loop), not
  // anything of this call.
  EngineLink* const engine = &engine_;
  switch (message.type()) {
    case kRestartBackup: {
      engine->SetStatusRunning(1);
      // Read now and captured by value, because the closure runs on the main loop and must not
      // depend on the message.
      const bool refresh = message.U8(12) != 0;
      engine->Queue([engine, refresh] { refresh ? engine->RefreshBackup() : engine->ConfirmRestartBackup(); });
      break;
    }
    case kRestartEngine:
      engine->SetStatusRunning(1);
      engine->Queue([engine] { engine->RestartEngine(); });
      break;
    case kSuspend:
      engine->SetStatusRunning(0);
      engine->Queue([engine] { engine->Suspend(); });
      break;
    case kShellVerb:
      // The message holds the path first and the verb second, while ShellCommand takes them the
      // other way round.
      engine->ShellCommand(message.Text(kSecondFieldOffset, kPathUnits), message.Text(12, kPathUnits), peer_);
      break;
    case kActiveStateQuery:
      logChannel_.Send(BuildHeaderOnly(engine->IsActive() ? kBackupActivated : kBackupSuspended), false);
      break;
    case kSetLogMode:
      logMode_ = message.I32(12);
      console_ << "Setting log mode to: " << logMode_.load() << "\n" << std::flush;
      logChannel_.Enable();
      break;
    case kApplyConfiguration: {
      const std::wstring path = message.Text(12, kPathUnits);
      const bool restart = message.U8(kSecondFieldOffset) != 0;
      // A copy, since another client may connect and replace peer_ before the closure runs.
      const Platform::PeerCredentials requester = peer_;
      engine->Queue([engine, restart, path, requester] { engine->ApplyConfiguration(restart, path, requester); });
      break;
    }
    case kStatusRequest:
      // Code 1 asks for the status and 2 announces that the user interface closes; other codes do
      // nothing. After 2 a service only logs the fact, while a program is also stopped.
      if (message.I32(12) == 1) {
        logChannel_.Send(BuildStatusReply(engine->Status()), false);
      } else if (message.I32(12) == 2) {
        if (engine->RunningAsService()) {
          log_.Write(L"Received notification of client shutting down");
        } else {
          log_.Write(L"Received command to shutdown program");
          engine->StopProgram();
        }
      }
      break;
    case kFileInfoRequest:
      logChannel_.Send(BuildFileInfoResponse(engine->InfoOf(message.Text(12, kPathUnits)), message.requestId()), true);
      break;
    case kSkipFile:
      engine->Skip(message.Text(12, kPathUnits));
      break;
    case kLowerExtension:
      engine->LowerExtension(message.Text(12, kPathUnits));
      break;
    case kBackupCycleRequest:
      logChannel_.Send(BuildBackupCycleResponse(engine->CycleArchive(message.I32(12)), message.requestId()), true);
      break;
    case kManualUpload:
      engine->ManualUpload(message.Text(12, kPathUnits), peer_);
      break;
    case kRestartCrawler:
      engine->Queue([engine] { engine->RestartCrawler(); });
      break;
    case kSelectionRequest: {
      // The rules read the settings, which the main loop changes.
      const std::wstring path = message.Text(12, kPathUnits);
      const int32_t id = message.requestId();
      PipeMessages* const channel = &logChannel_;
      // This reply leaves from the main loop, so replies to later requests may overtake it; the id
      // ties it to its own request.
      engine->Queue([engine, channel, path, id] { channel->Send(BuildSelectionReply(engine->SelectionOf(path), id), true); });
      break;
    }
    case kEngineDetailsRequest:
      logChannel_.Send(BuildEngineDetails(engine->Details(), message.requestId()), true);
      break;
    case kTroubleRequest:
      logChannel_.Send(BuildTroubleReply(engine->Trouble(), message.requestId()), true);
      break;
    default:
      break;
  }
}

}  // namespace KeptoraNative::Ipc
