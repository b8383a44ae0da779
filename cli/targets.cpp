/*
 * Turns command-line arguments and standard-input lines into one ordered stream of target texts.
 * ParseTargetArgument sorts each argument into an address, a CIDR block checked by ParseBlock, or
 * "-". TargetStream walks those patterns, expanding blocks one address at a time through
 * AddressInBlock, and pulls lines from a LineSource only when it reaches the "-" pattern.
 * DescriptorLineSource buffers raw chunks from a descriptor, splits them at line feeds and polls
 * in short slices so a stop request can end a wait. Counted grows as input lines are read, so a
 * total is final only once the input has ended.
 */
#include "cli/targets.h"

#include <charconv>

#include "cli/console_platform.h"

namespace orvelta::cli {
namespace {

constexpr int kPollSliceMs = 100;  // how soon a stop request ends a waiting read

}  // namespace

std::variant<AddressBlock, std::string> ParseBlock(const std::string& text) {
  const std::size_t slash = text.find('/');
  // The address is everything before the first slash and the prefix everything after it, so a
  // second slash lands in the prefix and fails its digit check.
  if (slash == std::string::npos) return text + ": not a CIDR block (ADDRESS/PREFIX)";
  const std::string address_text = text.substr(0, slash);
  const std::string prefix_text = text.substr(slash + 1);
  // Any colon at all sends the address text to the IPv6 parser.
  const bool ipv6 = address_text.find(':') != std::string::npos;
  IpAddress address;
  if (ipv6) {
    auto parsed = ParseIpv6Address(address_text);
    if (const auto* why = std::get_if<std::string>(&parsed))
      return text + ": \"" + address_text + "\" is not an IPv6 address (" + *why + ")";
    address = std::get<IpAddress>(parsed);
    if (!address.Zone().empty()) return text + ": a block has no zone";
  } else {
    const auto parsed = ParseIpv4Address(address_text);
    if (!parsed)
      return text + ": \"" + address_text + "\" is not a dotted quad such as 198.51.100.0";
    address = *parsed;
  }
  const int longest = ipv6 ? 128 : 32;
  const int shortest = ipv6 ? kShortestIpv6Prefix : kShortestPrefix;
  // Plain decimal only: no sign, no blanks, no leading zero.
  const bool plain = !prefix_text.empty() && prefix_text.size() <= 3 &&
                     prefix_text.find_first_not_of("0123456789") == std::string::npos &&
                     !(prefix_text.size() > 1 && prefix_text[0] == '0');
  // The prefix stays -1 when its text is not plain, so the range check below rejects it. The
  // three-digit cap keeps any plain value within int.
  int prefix = -1;
  if (plain) std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix);
  if (prefix < shortest || prefix > longest)
    return text + ": the prefix must be a number from " + std::to_string(shortest) + " to " +
           std::to_string(longest);
  // Either family's shortest prefix leaves at most 16 host bits, all in the last 32.
  const int host_bits = longest - prefix;
  // A /28 leaves 4 host bits, so the mask is 0xF and the block holds 16 addresses. A /112 leaves
  // 16 bits and 65,536 addresses. A /32 or /128 gives mask 0 and a block of one.
  const std::uint32_t host_mask = (1u << host_bits) - 1u;
  std::uint32_t low = address.Ipv4Value();
  if (ipv6) {
    const Ipv6Bytes& bytes = address.Ipv6Value();
    // Only the last four bytes are assembled for IPv6, which is enough because host bits never
    // reach above byte 14.
    low = static_cast<std::uint32_t>(bytes[12]) << 24 |
          static_cast<std::uint32_t>(bytes[13]) << 16 | static_cast<std::uint32_t>(bytes[14]) << 8 |
          bytes[15];
  }
  if ((low & host_mask) != 0) {
    IpAddress network = address;
    if (ipv6) {
      Ipv6Bytes bytes = address.Ipv6Value();
      // Host bits sit only in the last two bytes, so clearing the mask's high byte from byte 14
      // and its low byte from byte 15 gives the network address.
      bytes[14] = static_cast<std::uint8_t>(bytes[14] & ~(host_mask >> 8));
      bytes[15] = static_cast<std::uint8_t>(bytes[15] & ~host_mask);
      network = IpAddress::Ipv6(bytes);
    } else {
      network = IpAddress::Ipv4(low & ~host_mask);
    }
    return text + ": host bits are set (the block is " + network.ToText() + "/" + prefix_text + ")";
  }
  return AddressBlock{address, host_mask + 1u};
}

IpAddress AddressInBlock(const AddressBlock& block, std::uint32_t offset) {
  // The host bits of first are clear and offset < count, so the addition stays inside the block.
  if (block.first.IsIpv4()) return IpAddress::Ipv4(block.first.Ipv4Value() + offset);
  // The host bits are clear and at most 16, so the offset lands in the last two bytes.
  Ipv6Bytes bytes = block.first.Ipv6Value();
  // ORing works because these bits are clear in first. Offset 0x1A3 adds 0x01 to byte 14 and 0xA3
  // to byte 15.
  bytes[14] = static_cast<std::uint8_t>(bytes[14] | (offset >> 8));
  bytes[15] = static_cast<std::uint8_t>(bytes[15] | (offset & 0xFFu));
  return IpAddress::Ipv6(bytes);
}

std::variant<TargetPattern, std::string> ParseTargetArgument(const std::string& argument) {
  // "-" is tested first, so it never reaches the empty or slash checks.
  if (argument == "-")
    return TargetPattern{.kind = TargetPattern::Kind::kStandardInput, .text = argument};
  if (argument.empty()) return std::string("an empty address was given");
  // Any slash makes the argument a block, so such text gets a block error rather than being
  // checked as typed.
  if (argument.find('/') != std::string::npos) {
    auto block = ParseBlock(argument);
    if (const auto* error = std::get_if<std::string>(&block)) return *error;
    return TargetPattern{.kind = TargetPattern::Kind::kBlock,
                         .text = argument,
                         .block = std::get<AddressBlock>(block)};
  }
  // The text is not validated here; it is checked later exactly as typed.
  return TargetPattern{.kind = TargetPattern::Kind::kAddress, .text = argument};
}

std::string TargetOfLine(const std::string& line) {
  std::string text = line.substr(0, line.find('#'));
  constexpr char kBlanks[] = " \t\r\v\f";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

DescriptorLineSource::DescriptorLineSource(int fd, std::stop_token stop, std::size_t max_line)
    : fd_(fd), stop_(std::move(stop)), max_line_(max_line) {}

LineSource::Result DescriptorLineSource::ReadLine(std::string& line) {
  while (true) {
    // Complete lines already buffered are served first, so one read can answer several calls.
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      // The limit applies even when the break is buffered: with 4096, a 4096-byte line passes and
      // a 4097-byte one does not.
      if (end > max_line_) return Result::kTooLong;
      line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return Result::kLine;
    }
    // A buffer past the limit with no break in it can never become an acceptable line, so reading
    // stops instead of growing it.
    if (buffered_.size() > max_line_) return Result::kTooLong;
    if (ended_) {
      if (buffered_.empty()) return Result::kEnd;
      line = std::move(buffered_);  // a last line without its break
      buffered_.clear();
      return Result::kLine;
    }
    // The stop token is checked only when more input is needed, so lines already buffered are
    // still returned after a stop request.
    if (stop_.stop_requested()) return Result::kStopped;
    char chunk[4096];
    // Each read waits at most kPollSliceMs. kNothingYet loops back so the stop token is checked
    // again.
    const InputChunk got = ReadInputChunk(fd_, chunk, sizeof chunk, kPollSliceMs);
    if (got.kind == InputChunk::Kind::kFailed) return Result::kFailed;
    if (got.kind == InputChunk::Kind::kNothingYet) continue;
    // Bytes of an end chunk are appended too, and the next pass returns them as lines or as the
    // final unbroken line.
    if (got.kind == InputChunk::Kind::kEnd) ended_ = true;
    buffered_.append(chunk, got.size);
  }
}

TargetStream::TargetStream(std::vector<TargetPattern> patterns, LineSource* input)
    : patterns_(std::move(patterns)), input_(input) {
  // Addresses count one and blocks their full count. Standard input adds nothing until its lines
  // are read in Next.
  for (const TargetPattern& given : patterns_) {
    switch (given.kind) {
      case TargetPattern::Kind::kAddress:
        ++counted_;
        break;
      case TargetPattern::Kind::kBlock:
        counted_ += given.block.count;
        break;
      case TargetPattern::Kind::kStandardInput:
        has_input_ = true;
        break;
    }
  }
}

TargetStream::Status TargetStream::Next(std::string& target, std::string& error) {
  // After an error the stream is over for good, and every later call returns kEnd.
  if (failed_) return Status::kEnd;
  while (next_pattern_ < patterns_.size()) {
    const TargetPattern& given = patterns_[next_pattern_];
    if (given.kind == TargetPattern::Kind::kAddress) {
      ++next_pattern_;
      target = given.text;
      return Status::kTarget;
    }
    if (given.kind == TargetPattern::Kind::kBlock) {
      // One within_block_ serves argument and input blocks alike, since only one block is open at
      // a time. It is reset to 0 each time a block is used up.
      if (within_block_ < given.block.count) {
        target = AddressInBlock(given.block, static_cast<std::uint32_t>(within_block_++)).ToText();
        return Status::kTarget;
      }
      within_block_ = 0;
      ++next_pattern_;
      continue;
    }
    // Standard input: a block from a line is expanded before the next line is read.
    if (input_block_) {
      if (within_block_ < input_block_->count) {
        target =
            AddressInBlock(*input_block_, static_cast<std::uint32_t>(within_block_++)).ToText();
        return Status::kTarget;
      }
      input_block_.reset();
      within_block_ = 0;
    }
    std::string line;
    // A null input behaves like an input that has ended.
    const LineSource::Result read =
        input_ == nullptr ? LineSource::Result::kEnd : input_->ReadLine(line);
    switch (read) {
      case LineSource::Result::kLine: {
        ++line_number_;
        std::string text = TargetOfLine(line);
        // Blank and comment lines are skipped without being counted, though they still advance
        // line_number_.
        if (text.empty()) continue;
        if (text.find('/') == std::string::npos) {
          ++counted_;
          target = std::move(text);
          return Status::kTarget;
        }
        auto block = ParseBlock(text);
        if (const auto* problem = std::get_if<std::string>(&block)) {
          error = "standard input, line " + std::to_string(line_number_) + ": " + *problem;
          failed_ = true;
          input_done_ = true;
          return Status::kError;
        }
        input_block_ = std::get<AddressBlock>(block);
        // The block's whole count is added as soon as its line is parsed, before any of its
        // addresses are yielded.
        counted_ += input_block_->count;
        continue;
      }
      case LineSource::Result::kTooLong:
        // The too-long line was never counted, hence line_number_ + 1.
        error = "standard input, line " + std::to_string(line_number_ + 1) + ": longer than " +
                std::to_string(kMaxLineBytes) + " bytes";
        failed_ = true;
        input_done_ = true;
        return Status::kError;
      case LineSource::Result::kFailed:
        error = "standard input could not be read";
        failed_ = true;
        input_done_ = true;
        return Status::kError;
      // A stop leaves failed_ unset, so a later call reads again from the same source.
      case LineSource::Result::kStopped:
        return Status::kStopped;
      case LineSource::Result::kEnd:
        input_done_ = true;
        ++next_pattern_;
        continue;
    }
  }
  return Status::kEnd;
}

}  // namespace orvelta::cli
