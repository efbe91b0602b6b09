#pragma once

#include <array>
#include <string>
#include <vector>

namespace KeptoraNative {

// The stored form of a password: its UTF-16 code units in a 256-byte
// zero-filled block, enciphered with Blowfish (ECB, 8-byte blocks loaded as
// two big-endian 32-bit halves) under the build's 8-byte key.
class PasswordCipher {
 public:
  static constexpr size_t kStoredBytes = 256;
  static constexpr size_t kMaxUnits = 127;  // leaves at least one zero code unit
  using Key = std::array<unsigned char, 8>;

  // The build's key.
  static const PasswordCipher& Default();

  explicit PasswordCipher(const Key& key);
  ~PasswordCipher();
  PasswordCipher(const PasswordCipher&) = delete;
  PasswordCipher& operator=(const PasswordCipher&) = delete;

  // Passwords longer than 127 UTF-16 code units are cut to fit.
  std::vector<signed char> Encipher(const std::wstring& password) const;
  // The text up to the first zero code unit; an input that is not 256
  // bytes long yields an empty password.
  std::wstring Decipher(const std::vector<signed char>& stored) const;

 private:
  struct Schedule;
  Schedule* schedule_;
};

}  // namespace KeptoraNative
