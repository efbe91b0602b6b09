#pragma once

#include "tools/keptoractl/Commands.h"

namespace Keptoractl {

// keptoractl serve [--port N] [--open]: the status page, until Ctrl-C.
int Serve(Context& context);

}  // namespace Keptoractl
