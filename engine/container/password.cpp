/*
 * Makes and checks the block that ties a password to a container's page key. Filling draws a
 * random key and stores it encrypted beside its checksum; verifying decrypts the stored key and
 * accepts it only if the checksum agrees.
 */
#include "engine/container/password.h"

#include <cstring>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/crypto/checksums.h"
#include "engine/crypto/cipher.h"

namespace kestro {

void CheckPasswordLength(std::string_view password) {
  if (password.size() > kMaxPasswordLength)
    throw Exception("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
}

std::string FillPasswordBlock(uint8_t (&block)[kPasswordBlockSize], std::string_view password) {
  CheckPasswordLength(password);
  uint8_t master[kMasterKeySize];
  RandomKeyBytes(master, sizeof master);
  std::memset(block, 0, sizeof block);
  // The checksum and the returned key are taken here because Encrypt below overwrites `master` in
  // place.
  const uint32_t crc = Crc16Arc(master, sizeof master);
  std::memcpy(block + 64, &crc, 4);
  std::string key(reinterpret_cast<const char*>(master), sizeof master);
  key.push_back('\0');
  TVellCipher(password).Encrypt(master, sizeof master);
  std::memcpy(block, master, sizeof master);
  return key;
}

bool VerifyPassword(const uint8_t (&block)[kPasswordBlockSize], std::string_view password,
                    std::string& key) {
  if (password.empty()) return false;
  // Spend a quarter of a second on throwaway decryptions.
  uint8_t work[kMasterKeySize];
  // The timing loop decrypts a copy, so the block stays intact for the real attempt, and runs at
  // least once.
  std::memcpy(work, block, sizeof work);
  const uint64_t start = TickCount();
  do {
    TVellCipher(password).Decrypt(work, sizeof work);
  } while (TickCount() - start < kPasswordCheckMillis);

  // Copies one byte beyond the encrypted key only to give the string its 33 bytes; that byte is
  // then zeroed.
  std::string candidate(reinterpret_cast<const char*>(block), kMasterKeySize + 1);
  candidate[kMasterKeySize] = '\0';
  TVellCipher(password).Decrypt(reinterpret_cast<uint8_t*>(candidate.data()), kMasterKeySize);
  uint32_t stored;
  std::memcpy(&stored, block + 64, 4);
  if (Crc16Arc(candidate.data(), kMasterKeySize) != stored) return false;
  key = std::move(candidate);
  return true;
}

}  // namespace kestro
