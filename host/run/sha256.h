// SHA-256 (FIPS 180-4), for the keys of the compiled-system cache.
#ifndef HOST_RUN_SHA256_H
#define HOST_RUN_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Sha256 {
 public:
  Sha256();
  void Add(const void *data, size_t size);
  void Add(const std::string &text) { Add(text.data(), text.size()); }
  // The digest as 64 lower-case hexadecimal digits; the hash is spent.
  std::string HexDigest();

 private:
  void Block(const uint8_t *block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes added
};

}  // namespace host

#endif
