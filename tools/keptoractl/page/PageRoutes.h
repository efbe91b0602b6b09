#pragma once

#include "tools/keptoractl/page/EngineWorker.h"
#include "tools/keptoractl/page/PageApi.h"
#include "tools/keptoractl/page/PageGuard.h"
#include "tools/keptoractl/page/PageServer.h"

namespace Keptoractl::Page {

// Who gets what: the guard's verdict first, then the page's files from
// memory at once, and the API's questions and changes in turn on the
// engine's thread.
class PageRoutes final : public RequestHandler {
 public:
  PageRoutes(const PageGuard& guard, EngineWorker& worker, PageApi& api) : guard_(guard), worker_(worker), api_(api) {}

  void Handle(PageRequest request, std::function<void(PageResponse)> reply) override;

 private:
  const PageGuard& guard_;
  EngineWorker& worker_;
  PageApi& api_;
};

}  // namespace Keptoractl::Page
