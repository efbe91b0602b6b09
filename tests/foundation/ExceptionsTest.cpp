#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(Exceptions, CarryTheirTextAndAreCaughtAsTheFamilyBase) {
  try {
    throw Ostrel::FileNotFoundException(L"missing \u00E9");
  } catch (const OstrelException& e) {
    EXPECT_EQ(e.Message(), L"missing \u00E9");
    EXPECT_STREQ(e.what(), "missing \xC3\xA9");
  }
  try {
    throw KeptoraNative::Crawler::AbortCrawlException(L"stop");
  } catch (const Ostrel::OstrelException& e) {
    EXPECT_EQ(e.Message(), L"stop");
  }
}

TEST(Exceptions, WebExceptionCarriesStatusAndDetail) {
  Ostrel::WebException e(L"Http error (60) ", Ostrel::TrustFailure, L"detail");
  EXPECT_EQ(e.Status(), 3);
  EXPECT_EQ(e.Detail(), L"detail");
  EXPECT_EQ(e.Message(), L"Http error (60) ");
  const std::pair<int32_t, const wchar_t*> names[] = {
      {0, L"InactivityTimeout"}, {1, L"RequestCancelled"},       {2, L"Undefined"},
      {3, L"TrustFailure"},      {4, L"SecureChannelFailure"},   {5, L"SecureProxyAuthFailure"},
      {6, L"TotalTransferTimeout"}, {7, L"StreamError"},         {8, L"Unknown"},
      {-1, L"Unknown"},
  };
  for (const auto& [status, name] : names) EXPECT_EQ(Ostrel::WebExceptionStatusName(status), name) << status;
}

}  // namespace
