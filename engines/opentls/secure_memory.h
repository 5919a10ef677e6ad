// Memory for secrets (key material, seeds): wiped before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace opentls {

// Overwrites the bytes in a way the compiler does not drop.
void SecureWipe(void* data, std::size_t size) noexcept;

// A byte buffer whose content is wiped when it is cleared, replaced or destroyed.
class TWipedBuffer {
 public:
  TWipedBuffer() = default;
  explicit TWipedBuffer(std::size_t size) : FBytes(size) {}
  TWipedBuffer(const uint8_t* data, std::size_t size) : FBytes(data, data + size) {}
  ~TWipedBuffer() { Clear(); }
  TWipedBuffer(const TWipedBuffer&) = delete;
  TWipedBuffer& operator=(const TWipedBuffer&) = delete;
  TWipedBuffer(TWipedBuffer&& other) noexcept : FBytes(std::move(other.FBytes)) { other.FBytes.clear(); }
  TWipedBuffer& operator=(TWipedBuffer&& other) noexcept {
    if (this != &other) {
      Clear();
      FBytes = std::move(other.FBytes);
      other.FBytes.clear();
    }
    return *this;
  }

  void Clear() noexcept {
    SecureWipe(FBytes.data(), FBytes.size());
    FBytes.clear();
  }
  // Shrinks to size bytes, wiping the ones cut off.
  void Truncate(std::size_t size) noexcept {
    if (size >= FBytes.size()) return;
    SecureWipe(FBytes.data() + size, FBytes.size() - size);
    FBytes.resize(size);
  }
  void Assign(const uint8_t* data, std::size_t size) {
    Clear();
    FBytes.assign(data, data + size);
  }

  uint8_t* data() { return FBytes.data(); }
  const uint8_t* data() const { return FBytes.data(); }
  std::size_t size() const { return FBytes.size(); }
  bool empty() const { return FBytes.empty(); }

 private:
  std::vector<uint8_t> FBytes;
};

}  // namespace opentls
