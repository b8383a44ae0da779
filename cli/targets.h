// What orvelta-check is asked to check: addresses and host names as typed, CIDR blocks of
// either family, and lines of standard input, turned into one stream of target texts in
// the order given.
//
// Nothing here holds the whole input: a block yields its addresses one by one and
// standard input is read a line at a time, so a /16 or a long list costs no memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "format/ip_address.h"

namespace orvelta::cli {

// A /16 is 65,536 addresses: the most we expand. An IPv6 /112 is as many.
inline constexpr int kShortestPrefix = 16;
inline constexpr int kShortestIpv6Prefix = 112;
inline constexpr std::size_t kMaxLineBytes = 4096;

// A CIDR block: `count` addresses from `first`.
struct AddressBlock {
  IpAddress first;
  std::uint32_t count = 0;
  friend bool operator==(const AddressBlock&, const AddressBlock&) = default;
};

// "198.51.100.0/28" or "2001:db8::/120" as a block, or why it is none. The address must be
// a strict dotted quad or an IPv6 address without a zone, with no host bits set; the
// prefix a plain number from 16 to 32, or from 112 to 128.
std::variant<AddressBlock, std::string> ParseBlock(const std::string& text);

// The address `offset` places after the block's first (offset < count).
IpAddress AddressInBlock(const AddressBlock& block, std::uint32_t offset);

// One command-line target: "-" is standard input, text with a "/" a block, and any
// other text an address or a host name, checked exactly as typed (it may well fail IP
// Format).
struct TargetPattern {
  enum class Kind { kAddress, kBlock, kStandardInput };
  Kind kind = Kind::kAddress;
  std::string text;
  AddressBlock block;
};

// What one argument names, or why it is a usage error.
std::variant<TargetPattern, std::string> ParseTargetArgument(const std::string& argument);

// Lines of an input, one at a time, each without its line break.
class LineSource {
 public:
  enum class Result { kLine, kEnd, kTooLong, kStopped, kFailed };
  virtual ~LineSource() = default;
  virtual Result ReadLine(std::string& line) = 0;
};

// Reads a descriptor (standard input) with a bounded line. It waits in short polls so
// that a stop request ends a read that has no input yet.
class DescriptorLineSource final : public LineSource {
 public:
  DescriptorLineSource(int fd, std::stop_token stop, std::size_t max_line = kMaxLineBytes);
  Result ReadLine(std::string& line) override;

 private:
  int fd_;
  std::stop_token stop_;
  std::size_t max_line_;
  std::string buffered_;
  bool ended_ = false;
};

// The target of an input line: "" for a blank line or a comment ("#" to the line's
// end), otherwise the line without surrounding blanks.
std::string TargetOfLine(const std::string& line);

// All the targets, in order.
class TargetStream {
 public:
  enum class Status { kTarget, kEnd, kError, kStopped };

  // `input` serves a "-" argument and must outlive the stream; it may be null when there is
  // none.
  TargetStream(std::vector<TargetPattern> patterns, LineSource* input);

  // The next target text, or the end, or an error in the input (then `error` says
  // which line and why; the stream ends there).
  Status Next(std::string& target, std::string& error);

  // Targets known so far: everything from the arguments, and the input's lines as far
  // as they have been read. `TotalKnown` is true once no more can come.
  std::uint64_t Counted() const { return counted_; }
  bool TotalKnown() const { return input_done_ || !has_input_; }

 private:
  std::vector<TargetPattern> patterns_;
  LineSource* input_;
  std::size_t next_pattern_ = 0;
  std::uint64_t within_block_ = 0;  // next offset in a block, from the input or an argument
  std::optional<AddressBlock> input_block_;
  std::uint64_t line_number_ = 0;
  std::uint64_t counted_ = 0;
  bool has_input_ = false;
  bool input_done_ = false;
  bool failed_ = false;
};

}  // namespace orvelta::cli
