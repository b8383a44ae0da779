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

}  // namespace
}  // namespace orvelta
