#include "config/PasswordCipher.h"

#include <gtest/gtest.h>

#include "tests/support/TextHelpers.h"

namespace {

using KeptoraNative::PasswordCipher;

// Published Blowfish test vectors (key, plaintext block -> ciphertext) pin
// both the cipher and the big-endian block layout. The plaintext block is
// the password's first four UTF-16 code units.
TEST(PasswordCipher, MatchesTheBlowfishTestVectors) {
  struct Case {
    PasswordCipher::Key key;
    std::wstring firstUnits;
    std::string cipherHex;
  };
  const Case cases[] = {
      {{}, L"", "4EF997456198DD78"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"\uFFFF\uFFFF\uFFFF\uFFFF", "51866FD5B85ECB8A"},
      {{0x30, 0, 0, 0, 0, 0, 0, 0}, std::wstring{0x0010, 0x0000, 0x0000, 0x0100}, "7D856F9A613063F2"},
  };
  for (const auto& c : cases) {
    PasswordCipher cipher(c.key);
    EXPECT_EQ(KeptoraTest::HexOf(cipher.Encipher(c.firstUnits).data(), 8), c.cipherHex);
  }
}

TEST(PasswordCipher, RoundTripsAndLimitsTheLength) {
  const auto& cipher = PasswordCipher::Default();
  const std::wstring cases[] = {L"", L"secret", L"p\u00E4ss \U0001F511", std::wstring(127, L'x')};
  for (const auto& password : cases) {
    auto stored = cipher.Encipher(password);
    EXPECT_EQ(stored.size(), 256u);
    EXPECT_EQ(cipher.Decipher(stored), password);
  }
  EXPECT_EQ(cipher.Decipher(cipher.Encipher(std::wstring(200, L'y'))), std::wstring(127, L'y'));
  // A pair that would straddle the limit is dropped whole.
  std::wstring straddling = std::wstring(126, L'z') + L"\U0001F511";
  EXPECT_EQ(cipher.Decipher(cipher.Encipher(straddling)), std::wstring(126, L'z'));
  EXPECT_EQ(cipher.Decipher(std::vector<signed char>(10)), L"") << "a vector of the wrong size";
}

}  // namespace
