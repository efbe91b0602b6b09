/*
 * Posts an error report to the servers as an ordinary form and builds the address and query text
 * of the results page. The report gets its own poster, aimed at the error log instead of the
 * default address.
 */
#include "network/ErrorReport.h"

#include <iostream>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "network/WebserviceRequestPoster.h"

namespace KeptoraNative::Network {

void SendErrorReport(const std::wstring& errorCode, const std::wstring& errorData, const std::wstring& path,
                     const Configuration& configuration, DiagnosticLog& log) {
  try {
    // Server answers quoted in the data may hold "pw=" lines: masked.
    log.Write(L"Sending error report to server: errorCode=\n" + errorCode + L"\nerrorData=\n" +
              MaskSecrets(errorData) + L"\nPath=\n" + path);
    RequestForm form;
    form.AddField(L"errorCode", errorCode);
    // AddField writes values as given, so a raw "&" in the data or path would begin a new field;
    // both are encoded first.
    form.AddField(L"errorData", UrlEncode(errorData));
    form.AddField(L"path", UrlEncode(path));
    BuildCommonFields(form, configuration);
    // Starts empty and is declared before the poster, which keeps a pointer to it and so must be
    // destroyed first.
    ConnectionTokenHolder ownConnection;
    Model::WebserviceRequestPoster poster(configuration, &ownConnection, std::cout);
    poster.SetTarget(SecureApplicationUrl(configuration) + L"/l/errorlog.php");
    poster.PostForm(form, false);
  } catch (const Ostrel::WebException& e) {
    log.Write(L"Network error while sending Error Report to server - " + e.Message());
  } catch (const std::exception& e) {
    log.Write(L"Error report not sent: " + Ostrel::Text::Utf8ToWide(e.what()));
  }
}

std::pair<std::wstring, std::wstring> ResultsPageAddress(const std::wstring& query,
                                                         const Configuration& configuration) {
  return {SecureApplicationUrl(configuration) + L"/s/" + L"results.php",
          L"u=" + configuration.UserName + L"&p=" + configuration.PassWord + L"&q=" + UrlEncode(query)};
}

}  // namespace KeptoraNative::Network
