/*
 * Hands out kernel random bytes from a 4096-byte block. Fill copies from the unused part of the
 * block and calls Refill only when used_ reaches the block's end. used_ starts at the end, so the
 * first call reads a fresh block.
 */
#include "lookupd/ping/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace orvelta {

void RandomBytes::Refill() {
  std::size_t got = 0;
  while (got < block_.size()) {
    // getrandom may return fewer bytes than asked, or fail with EINTR; the loop asks again for the
    // rest until the block is full.
    const ssize_t size = ::getrandom(block_.data() + got, block_.size() - got, 0);
    if (size > 0) {
      got += static_cast<std::size_t>(size);
    } else if (size < 0 && errno != EINTR) {
      // Without getrandom (an old kernel, a seccomp filter) the C++ library's source
      // reads the same kernel pool through /dev/urandom.
      std::random_device device;
      for (; got < block_.size(); ++got) block_[got] = static_cast<std::uint8_t>(device());
    }
  }
  used_ = 0;
}

void RandomBytes::Fill(std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    if (used_ == block_.size()) Refill();
    const std::size_t take = std::min(out.size() - done, block_.size() - used_);
    std::memcpy(out.data() + done, block_.data() + used_, take);
    used_ += take;
    done += take;
  }
}

std::uint32_t RandomBytes::Next32() {
  std::array<std::uint8_t, 4> bytes{};
  Fill(bytes);
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace orvelta
