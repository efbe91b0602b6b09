/*
 * Keeps one location string for the process behind a mutex; readers receive a copy, which a later
 * set cannot change.
 */
#include "config/CertificateTrust.h"

#include <mutex>

namespace KeptoraNative {

namespace {

std::mutex g_lock;

std::wstring& Location() {
  // Never deleted, so it stays readable during exit.
  static auto* location = new std::wstring(L"default");
  return *location;
}

}  // namespace

std::wstring GetCertificateTrustLocation() {
  std::lock_guard<std::mutex> hold(g_lock);
  return Location();
}

void SetCertificateTrustLocation(const std::wstring& location) {
  std::lock_guard<std::mutex> hold(g_lock);
  Location() = location;
}

}  // namespace KeptoraNative
