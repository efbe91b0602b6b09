/*
 * Converts a password to and from the fixed-size enciphered block it is stored as. Encipher cuts
 * the UTF-16LE text to fit, pads it with zeros and runs the cipher over the whole block; Decipher
 * reverses this and stops at the first zero unit. The key schedule is set up in the constructor
 * and only read until the destructor. A change to the key, byte order or block size would make
 * passwords already stored unreadable.
 */
#include "config/PasswordCipher.h"

// The block cipher's low-level interface is marked deprecated in OpenSSL 3;
// the stored format needs exactly this cipher.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstring>

#include "config/BuildSettings.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

// Defined here so that the class's header does not need the OpenSSL one.
struct PasswordCipher::Schedule {
  BF_KEY key;
};

namespace {

// Shifts make the result independent of the machine's byte order: bytes 01 02 03 04 become
// 0x01020304.
void LoadBlock(const unsigned char* bytes, BF_LONG words[2]) {
  for (int half = 0; half < 2; ++half) {
    const unsigned char* b = bytes + 4 * half;
    words[half] = (static_cast<BF_LONG>(b[0]) << 24) | (static_cast<BF_LONG>(b[1]) << 16) |
                  (static_cast<BF_LONG>(b[2]) << 8) | static_cast<BF_LONG>(b[3]);
  }
}

void StoreBlock(const BF_LONG words[2], unsigned char* bytes);

// Runs the cipher over every 8-byte block in place.
void TransformBlocks(unsigned char* block, size_t length, const BF_KEY& key, bool encipher) {
  // `length` must be a multiple of 8, or the last round would run past the end; 256 bytes make 32
  // rounds.
  for (size_t offset = 0; offset < length; offset += 8) {
    BF_LONG words[2];
    LoadBlock(block + offset, words);
    if (encipher) {
      BF_encrypt(words, &key);
    } else {
      BF_decrypt(words, &key);
    }
    StoreBlock(words, block + offset);
  }
}

void StoreBlock(const BF_LONG words[2], unsigned char* bytes) {
  for (int half = 0; half < 2; ++half) {
    unsigned char* b = bytes + 4 * half;
    b[0] = static_cast<unsigned char>(words[half] >> 24);
    b[1] = static_cast<unsigned char>(words[half] >> 16);
    b[2] = static_cast<unsigned char>(words[half] >> 8);
    b[3] = static_cast<unsigned char>(words[half]);
  }
}

}  // namespace

const PasswordCipher& PasswordCipher::Default() {
  // Never deleted, so it stays usable during exit. The copy below needs kPasswordKey to have at
  // least 8 bytes.
  static const PasswordCipher* cipher = [] {
    Key key{};
    std::memcpy(key.data(), kPasswordKey, key.size());
    return new PasswordCipher(key);
  }();
  return *cipher;
}

PasswordCipher::PasswordCipher(const Key& key) : schedule_(new Schedule) {
  BF_set_key(&schedule_->key, static_cast<int>(key.size()), key.data());
}

PasswordCipher::~PasswordCipher() {
  std::memset(&schedule_->key, 0, sizeof schedule_->key);
  delete schedule_;
}

std::vector<signed char> PasswordCipher::Encipher(const std::wstring& password) const {
  std::string units = Ostrel::Text::WideToUtf16LE(password);
  // At most 127 * 2 = 254 bytes are kept, so the last two stay zero and Decipher finds an end.
  size_t keep = std::min(units.size(), kMaxUnits * 2);
  // Do not keep half of a surrogate pair.
  if (keep >= 2 && keep < units.size()) {
    // In little-endian order the last byte kept is the high byte of the last unit; 0xD8 to 0xDB
    // there marks the first half of a pair, and 254 becomes 252.
    auto last = static_cast<unsigned char>(units[keep - 1]);
    if (last >= 0xD8 && last <= 0xDB) keep -= 2;
  }
  unsigned char block[kStoredBytes] = {};
  std::memcpy(block, units.data(), keep);
  TransformBlocks(block, kStoredBytes, schedule_->key, true);
  std::vector<signed char> stored(block, block + kStoredBytes);
  std::memset(block, 0, sizeof block);
  return stored;
}

std::wstring PasswordCipher::Decipher(const std::vector<signed char>& stored) const {
  if (stored.size() != kStoredBytes) return std::wstring();
  unsigned char block[kStoredBytes];
  std::memcpy(block, stored.data(), kStoredBytes);
  TransformBlocks(block, kStoredBytes, schedule_->key, false);
  std::wstring text = Ostrel::Text::Utf16LEToWide(std::string_view(reinterpret_cast<char*>(block), kStoredBytes));
  std::memset(block, 0, sizeof block);
  // With no zero unit, find gives npos and the whole text is returned.
  return text.substr(0, text.find(L'\0'));
}

}  // namespace KeptoraNative
