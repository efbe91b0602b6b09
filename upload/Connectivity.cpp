/*
 * Tells whether the application host can be reached by downloading a small page; the content is
 * ignored and an OstrelException means no.
 */
#include "upload/Connectivity.h"

#include "foundation/Exceptions.h"
#include "network/WebserviceRequestPoster.h"

namespace KeptoraNative::Model {

bool CheckConnectivity(Network::MacWebClient& client, const Configuration& configuration) {
  try {
    client.Download(Network::PlainApplicationUrl(configuration) + L"/checkconn.html");
    return true;
  } catch (const OstrelException&) {
    return false;
  }
}

}  // namespace KeptoraNative::Model
