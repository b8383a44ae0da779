// A peer's bytes as one line of plain text: the encoding chosen, controls dropped, the
// cut made on a character boundary.
#include "web/peer_text.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(PeerTextTest, DecodesDropsAndCuts) {
  struct Case {
    std::string bytes;
    std::size_t max;
    std::string shown;
  };
  const Case cases[] = {
      {"Exämple", 100, "Exämple"},                   // valid UTF-8 stays
      {"Ex\xe4mple", 100, "Exämple"},                // not UTF-8: Latin-1
      {"\xc0\xaf overlong", 100, "À¯ overlong"},     // overlong UTF-8 is not UTF-8
      {"\xed\xa0\x80", 100, "í\xc2\xa0"},            // a surrogate neither; C1 0x80 dropped
      {" a\tb\x1b[31m\r\nc\x7f ", 100, "a b[31mc"},  // controls out, blanks made one
      {"\xe2\x80\xae"
       "evil",
       100, "evil"},            // a bidirectional override
      {"ab\xc3\xa4", 3, "ab"},  // no half character
  };
  for (const auto& c : cases) EXPECT_EQ(PeerText(c.bytes, c.max), c.shown) << c.bytes;
}

TEST(PeerTextTest, FirstLineSkipsBlankLines) {
  EXPECT_EQ(FirstPeerLine("\r\n  \nwhois root no address\nsecond\n", 100), "whois root no address");
  EXPECT_EQ(FirstPeerLine("", 100), "");
  EXPECT_EQ(FirstPeerLine("\n\n", 100), "");
}

// The first CR or LF, wherever it falls against the windows the search goes by.
TEST(PeerTextTest, FindsTheFirstLineBreak) {
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t found;
  };
  const std::size_t none = std::string_view::npos;
  const Case cases[] = {
      {"", 0, none},
      {"no break", 0, none},
      {"a\nb\rc", 0, 1},
      {"a\rb\nc", 0, 1},
      {"a\r\nb", 2, 2},
      {"a\nb", 2, none},
      {"a\nb", 9, none},  // past the end
      {std::string(255, 'x') + "\n", 0, 255},
      {std::string(256, 'x') + "\r", 0, 256},
      {std::string(300, 'x') + "\r" + std::string(300, 'x') + "\n", 0, 300},
      {std::string(300, 'x') + "\n" + std::string(300, 'x') + "\r", 0, 300},
      {"\n" + std::string(300, 'x') + "\r", 1, 301},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindLineBreak(c.text, c.from), c.found) << c.text.size() << " from " << c.from;
  }
}

}  // namespace
}  // namespace orvelta
