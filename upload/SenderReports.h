#pragma once

#include <cstdint>
#include <string>

namespace KeptoraNative::Model {

// What a file sender tells the status statistics while it works: a file's
// result and each segment done. The statistics implement it; a sender
// without them reports to NoSenderReports.
class SenderReports {
 public:
  virtual ~SenderReports() = default;
  virtual void OnFileResult(const std::wstring& path, int32_t resultCode) = 0;
  // The segment that ends `bytesDone` bytes into a file of `totalBytes`.
  virtual void OnSegmentDone(const std::wstring& path, int64_t bytesDone, int64_t totalBytes) = 0;
};

class NoSenderReports final : public SenderReports {
 public:
  void OnFileResult(const std::wstring&, int32_t) override {}
  void OnSegmentDone(const std::wstring&, int64_t, int64_t) override {}
};

}  // namespace KeptoraNative::Model
