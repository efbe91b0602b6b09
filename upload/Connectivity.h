#pragma once

#include "config/Configuration.h"
#include "network/WebRequest.h"

namespace KeptoraNative::Model {

// Whether the servers answer at all: a plain page of the application host,
// fetched with `client` (which another thread may abort; an aborted check
// fails).
bool CheckConnectivity(Network::MacWebClient& client, const Configuration& configuration);

}  // namespace KeptoraNative::Model
