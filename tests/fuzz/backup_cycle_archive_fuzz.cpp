// Fuzz target: the same bytes as a history file and as a backup-cycle
// reply's archive, through both archive readers, which must refuse what
// they cannot read and never crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "history/HistoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring text = Ostrel::Text::Utf16LEToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  text = text.substr(0, text.find(L'\0'));
  try {
    KeptoraNative::Model::CyclesFromArchiveText(text);
  } catch (const OstrelException&) {
    // Refused, as it should be.
  }
  try {
    KeptoraNative::Model::CycleFromArchiveText(text);
  } catch (const OstrelException&) {
  }
  return 0;
}
