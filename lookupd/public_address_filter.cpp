/*
 * Checks an IPv4 address against a fixed list of prefix blocks, and refuses it when any block
 * contains it.
 */
#include "lookupd/public_address_filter.h"

#include <arpa/inet.h>

namespace orvelta {
namespace {

struct Block {
  std::uint32_t first;  // host byte order
  int prefix_bits;
};

constexpr std::uint32_t Quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

constexpr Block kRefusedBlocks[] = {
    {Quad(0, 0, 0, 0), 8},     {Quad(127, 0, 0, 0), 8},        {Quad(10, 0, 0, 0), 8},
    {Quad(172, 16, 0, 0), 12}, {Quad(192, 168, 0, 0), 16},     {Quad(169, 254, 0, 0), 16},
    {Quad(224, 0, 0, 0), 4},   {Quad(255, 255, 255, 255), 32},
};

}  // namespace

bool IsRefusedWhenPublic(std::uint32_t address) {
  std::uint32_t host_order = ntohl(address);
  for (const Block& block : kRefusedBlocks) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix_bits);
    if ((host_order & mask) == block.first) return true;
  }
  return false;
}

}  // namespace orvelta
