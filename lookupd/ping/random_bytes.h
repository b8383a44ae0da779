// Unpredictable bytes from the kernel's random source, for what an attacker must not
// guess: echo cookies, identifiers and sequence numbers. Read a block at a time, since
// thousands of echoes a second each want a few bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvelta {

class RandomBytes {
 public:
  void Fill(std::span<std::uint8_t> out);
  std::uint32_t Next32();

 private:
  void Refill();

  std::array<std::uint8_t, 4096> block_{};
  std::size_t used_ = sizeof block_;
};

}  // namespace orvelta
