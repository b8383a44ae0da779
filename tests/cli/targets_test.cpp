/*
 * Checks how targets are read: ParseBlock for IPv4 and IPv6 blocks, ParseTargetArgument for
 * command-line arguments, TargetOfLine for cleaning input lines, and TargetStream, which walks the
 * argument patterns in order, expands blocks one address at a time and reads standard input
 * through a LineSource where "-" stands. ScriptedLines feeds a stream fixed lines, and
 * DescriptorLineSource is checked against a real pipe for line splitting, its length bound and
 * stopping by a stop token.
 */
#include "cli/targets.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "tests/cli/test_pipe.h"

namespace orvelta::cli {
namespace {

TEST(TargetsTest, BlocksAndTheirErrors) {
  struct Case {
    const char* text;
    const char* first;  // nullptr: an error is expected
    std::uint32_t count;
    const char* last = nullptr;
  };
  // The count is two to the power of the host bits: /28 leaves 4 bits, so 16 addresses; /16 gives
  // 65536. IPv4 prefixes run from 16 to 32 and IPv6 from 112 to 128, written without sign, leading
  // zero or trailing text.
  const Case cases[] = {
      {"198.51.100.0/28", "198.51.100.0", 16, "198.51.100.15"},
      {"198.51.100.7/32", "198.51.100.7", 1},
      {"198.51.100.6/31", "198.51.100.6", 2, "198.51.100.7"},
      {"198.51.0.0/16", "198.51.0.0", 65536, "198.51.255.255"},
      {"10.0.0.0/15", nullptr, 0},  // wider than /16
      {"198.51.100.0/33", nullptr, 0},
      {"198.51.100.0/", nullptr, 0},
      {"198.51.100.0/024", nullptr, 0},  // leading zero
      {"198.51.100.0/+24", nullptr, 0},
      {"198.51.100.0/24 ", nullptr, 0},
      {"198.51.100.5/28", nullptr, 0},  // host bits set
      {"198.51.100/24", nullptr, 0},
      {"198.51.100.00/32", nullptr, 0},  // not a strict dotted quad
      {"/24", nullptr, 0},
      {"198.51.100.0/24/1", nullptr, 0},
      // IPv6: /112 to /128, in any written form, the addresses in canonical form.
      {"2001:DB8:0:0:0:0:7:0/112", "2001:db8::7:0", 65536, "2001:db8::7:ffff"},
      {"2001:db8::100/120", "2001:db8::100", 256, "2001:db8::1ff"},
      {"2001:db8::7/128", "2001:db8::7", 1},
      {"::ffff:198.51.100.0/120", "::ffff:198.51.100.0", 256, "::ffff:198.51.100.255"},
      {"2001:db8::/111", nullptr, 0},  // wider than /112
      {"2001:db8::/129", nullptr, 0},
      {"2001:db8::/0112", nullptr, 0},
      {"2001:db8::1:0/111", nullptr, 0},
      {"2001:db8::81/121", nullptr, 0},  // host bits set
      {"2001:db8::12345/128", nullptr, 0},
      {"fe80::%eth0/120", nullptr, 0},  // a zone names one link, not a block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseBlock(c.text);
    if (c.first == nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      // Each error message begins with the text as given, so the user can tell which block was
      // refused.
      EXPECT_TRUE(std::get<std::string>(parsed).starts_with(c.text));
    } else {
      ASSERT_TRUE(std::holds_alternative<AddressBlock>(parsed)) << std::get<std::string>(parsed);
      const AddressBlock& block = std::get<AddressBlock>(parsed);
      EXPECT_EQ(block.first, ParseIpAddress(c.first));
      EXPECT_EQ(block.count, c.count);
      // Index count − 1 is the block's last address; a single-address block's last is its first.
      EXPECT_EQ(AddressInBlock(block, c.count - 1).ToText(), c.last ? c.last : c.first);
    }
  }
  EXPECT_EQ(std::get<std::string>(ParseBlock("198.51.100.5/28")),
            "198.51.100.5/28: host bits are set (the block is 198.51.100.0/28)");
  // /121 leaves 7 host bits; 0x81 with those cleared is 0x80, hence the block named in the
  // message.
  EXPECT_EQ(std::get<std::string>(ParseBlock("2001:db8::1:81/121")),
            "2001:db8::1:81/121: host bits are set (the block is 2001:db8::1:80/121)");
  EXPECT_EQ(std::get<std::string>(ParseBlock("2001:db8::/64")),
            "2001:db8::/64: the prefix must be a number from 112 to 128");
}

TEST(TargetsTest, ArgumentsAreAddressesBlocksOrInput) {
  // "-" means standard input, a well-formed block becomes a block pattern, and any other text is
  // kept as an address to check.
  const auto input = std::get<TargetPattern>(ParseTargetArgument("-"));
  EXPECT_EQ(input.kind, TargetPattern::Kind::kStandardInput);
  const auto block = std::get<TargetPattern>(ParseTargetArgument("203.0.113.0/30"));
  EXPECT_EQ(block.kind, TargetPattern::Kind::kBlock);
  EXPECT_EQ(block.block, (AddressBlock{IpAddress::Ipv4(0xCB007100), 4}));
  // Anything else is checked exactly as typed, however it looks.
  for (const char* typed : {"198.51.100.256", " 198.51.100.7", "host.test", "--"}) {
    const auto given = std::get<TargetPattern>(ParseTargetArgument(typed));
    EXPECT_EQ(given.kind, TargetPattern::Kind::kAddress);
    EXPECT_EQ(given.text, typed);
  }
  // Empty text, and text written as a block with a prefix out of range, are refused rather than
  // checked as an address.
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseTargetArgument("")));
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseTargetArgument("1.2.3.4/8")));
}

TEST(TargetsTest, InputLinesLoseBlanksAndComments) {
  // Surrounding spaces, tabs and a CR are trimmed, everything from "#" on is dropped, and inner
  // spaces stay.
  const std::pair<const char*, const char*> cases[] = {
      {"198.51.100.7", "198.51.100.7"},
      {"  198.51.100.7\t\r", "198.51.100.7"},
      {"", ""},
      {"   ", ""},
      {"# a comment", ""},
      {"198.51.100.7 # the router", "198.51.100.7"},
      {"x y", "x y"},
  };
  for (const auto& [line, target] : cases) EXPECT_EQ(TargetOfLine(line), target) << line;
}

class ScriptedLines final : public LineSource {
 public:
  // Hands out the given lines in order, then returns `last` on every later read, so a test can end
  // input normally or with an overlong line.
  explicit ScriptedLines(std::deque<std::string> lines, Result last = Result::kEnd)
      : lines_(std::move(lines)), last_(last) {}
  Result ReadLine(std::string& line) override {
    if (lines_.empty()) return last_;
    line = lines_.front();
    lines_.pop_front();
    return Result::kLine;
  }

 private:
  std::deque<std::string> lines_;
  Result last_;
};

// Reads until Next stops giving targets; whether the stream ended or failed is left for the caller
// to see in `error`.
std::vector<std::string> Drain(TargetStream& stream, std::string& error) {
  std::vector<std::string> targets;
  std::string target;
  while (stream.Next(target, error) == TargetStream::Status::kTarget) targets.push_back(target);
  return targets;
}

TEST(TargetsTest, TheStreamKeepsTheOrderGiven) {
  ScriptedLines lines(
      {"198.51.100.9", "", "# skip", "203.0.113.4/31", "2001:db8::fe/127", "not an address"});
  std::vector<TargetPattern> patterns = {
      std::get<TargetPattern>(ParseTargetArgument("198.51.100.1")),
      std::get<TargetPattern>(ParseTargetArgument("203.0.113.0/30")),
      std::get<TargetPattern>(ParseTargetArgument("-")),
      std::get<TargetPattern>(ParseTargetArgument("x"))};
  TargetStream stream(patterns, &lines);
  // Before reading, only the non-input patterns are counted: 1 + 4 + 1 = 6, and the total stays
  // unknown while standard input is pending.
  EXPECT_EQ(stream.Counted(), 6u);
  EXPECT_FALSE(stream.TotalKnown());
  std::string error;
  // Input lines are expanded at the position of "-", blank and comment lines are skipped, and
  // unreadable text passes through as typed.
  EXPECT_EQ(Drain(stream, error),
            (std::vector<std::string>{"198.51.100.1", "203.0.113.0", "203.0.113.1", "203.0.113.2",
                                      "203.0.113.3", "198.51.100.9", "203.0.113.4", "203.0.113.5",
                                      "2001:db8::fe", "2001:db8::ff", "not an address", "x"}));
  EXPECT_EQ(error, "");
  // After draining, 6 + 1 + 2 + 2 + 1 = 12 and the total is known.
  EXPECT_EQ(stream.Counted(), 12u);
  EXPECT_TRUE(stream.TotalKnown());
}

TEST(TargetsTest, ABadLineEndsTheStreamWithItsLineNumber) {
  ScriptedLines bad_block({"198.51.100.1", "# note", "198.51.100.0/8", "198.51.100.2"});
  TargetStream stream({std::get<TargetPattern>(ParseTargetArgument("-"))}, &bad_block);
  std::string error;
  // The bad block stops the stream, so the line after it is never returned.
  EXPECT_EQ(Drain(stream, error), std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(error,
            "standard input, line 3: 198.51.100.0/8: the prefix must be a number from 16 to 32");
  std::string target;
  // Once failed, the stream stays ended.
  EXPECT_EQ(stream.Next(target, error), TargetStream::Status::kEnd);

  ScriptedLines too_long({"198.51.100.1"}, LineSource::Result::kTooLong);
  TargetStream long_stream({std::get<TargetPattern>(ParseTargetArgument("-"))}, &too_long);
  error.clear();
  EXPECT_EQ(Drain(long_stream, error), std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(error, "standard input, line 2: longer than 4096 bytes");
}

// A /16 streams one address at a time: nothing of it is held in advance.
TEST(TargetsTest, ASixteenStreamsThroughInOrder) {
  // No "-" pattern, so no line source is needed.
  TargetStream stream({std::get<TargetPattern>(ParseTargetArgument("198.51.0.0/16"))}, nullptr);
  std::string target, error, last;
  std::uint64_t count = 0;
  while (stream.Next(target, error) == TargetStream::Status::kTarget) {
    // Index 256 checks that the third octet carries over.
    if (count == 256) {
      EXPECT_EQ(target, "198.51.1.0");
    }
    last = target;
    ++count;
  }
  EXPECT_EQ(count, 65536u);
  EXPECT_EQ(last, "198.51.255.255");
}

struct Pipe {
  // Owns both pipe ends; the writer is marked -1 once closed so a later close or the destructor
  // skips it.
  Pipe() { EXPECT_TRUE(orvelta::testing::OpenPipe(fds)); }
  ~Pipe() {
    CloseWriter();
    orvelta::testing::CloseDescriptor(fds[0]);
  }
  void Write(const std::string& text) { EXPECT_TRUE(orvelta::testing::WriteAll(fds[1], text)); }
  void CloseWriter() {
    if (fds[1] >= 0) orvelta::testing::CloseDescriptor(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(TargetsTest, DescriptorLinesAreBoundedAndStoppable) {
  {
    Pipe pipe;
    // The writer is closed first so the last, unterminated line is followed by the end of input.
    pipe.Write("first\nsecond\r\nlast without break");
    pipe.CloseWriter();
    DescriptorLineSource source(pipe.fds[0], {});
    std::string line;
    // Lines split only at LF; the CR stays for TargetOfLine to trim.
    for (const char* expected : {"first", "second\r", "last without break"}) {
      ASSERT_EQ(source.ReadLine(line), LineSource::Result::kLine);
      EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(source.ReadLine(line), LineSource::Result::kEnd);
  }
  {
    Pipe pipe;
    pipe.Write(std::string(100, 'x'));  // longer than the bound, still no break
    // The writer stays open, so kTooLong must come from the 64-byte bound alone rather than from
    // waiting for a break or the end.
    DescriptorLineSource source(pipe.fds[0], {}, 64);
    std::string line;
    EXPECT_EQ(source.ReadLine(line), LineSource::Result::kTooLong);
  }
  {
    // Nothing ever arrives: a stop ends the wait.
    Pipe pipe;
    std::stop_source stop;
    // With the writer open and nothing written, ReadLine waits until the other thread requests a
    // stop 50 ms later; the jthread joins when the block ends.
    DescriptorLineSource source(pipe.fds[0], stop.get_token());
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
    });
    std::string line;
    EXPECT_EQ(source.ReadLine(line), LineSource::Result::kStopped);
  }
}

}  // namespace
}  // namespace orvelta::cli
