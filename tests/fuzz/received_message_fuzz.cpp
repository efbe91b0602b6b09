// Fuzz target: bytes as the command socket's server receives them, through
// the checks and every reader the engine and keptoractl use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/PipeMessageCodec.h"

// A reader is reached only by a message that passes Check, and the type then selects which one.
// The results are dropped, since a run is judged by crashes and sanitizer reports, not by the
// values read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KeptoraNative::Ipc;
  std::optional<ReceivedMessage> message = ReceivedMessage::Check(std::string(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  switch (message->type()) {
    case kBatch:
      if (auto contained = SplitBatch(*message)) {
        // A contained message is checked but not passed to the readers, so a batch inside a batch
        // is not split again.
        for (std::string& one : *contained) ReceivedMessage::Check(std::move(one));
      }
      break;
    case kStatusReply:
      ReadStatusReply(*message);
      break;
    case kFileNotification:
      ReadFileNotification(*message);
      break;
    case kFileInfoResponse:
      ReadFileInfoResponse(*message);
      break;
    case kBackupCycleResponse:
      ReadBackupCycleResponse(*message);
      break;
    case kShellVerb:
      message->Text(12, kPathUnits);
      message->Text(kSecondFieldOffset, kPathUnits);
      break;
    case kApplyConfiguration:
      message->Text(12, kPathUnits);
      message->U8(kSecondFieldOffset);
      break;
    case kFileInfoRequest:
    case kSkipFile:
    case kLowerExtension:
    case kManualUpload:
      message->Text(12, kPathUnits);
      break;
    case kRestartBackup:
      message->U8(12);
      break;
    case kSetLogMode:
    case kStatusRequest:
    case kBackupCycleRequest:
      message->I32(12);
      break;
    // A type with no case above gets no further than Check, which is still a normal end for an
    // input.
    default:
      break;
  }
  return 0;
}
