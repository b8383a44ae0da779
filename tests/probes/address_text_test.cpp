/*
 * Tests the probes' text helpers. InetAddr parses strict dotted quads into network-order addresses
 * and AddressToText turns them back into text. AnsiPtrToText copies a C string, and EightBitToUtf8
 * converts bytes in a named code set to UTF-8. Table rows use SCOPED_TRACE so a failure names its
 * input.
 */
#include "probes/address_text.h"

#include <gtest/gtest.h>

#include <string>

#include "probes/inet_headers.h"
#include "text/code_page.h"

namespace orvelta {
namespace {

struct InetCase {
  std::string text;
  std::uint32_t host_order;
};

TEST(AddressTextTest, InetAddrTakesStrictDottedQuadsOnly) {
  const InetCase cases[] = {
      {"10.0.0.1", 0x0A000001u},
      {"127.0.0.1", 0x7F000001u},
      {"0.0.0.0", 0},
      {"255.255.255.254", 0xFFFFFFFEu},
      {"255.255.255.255", 0xFFFFFFFFu},  // the all-ones value, same as no address
      {"", kAddressNone},
      {"256.1.1.1", kAddressNone},
      {"1.2.3", kAddressNone},
      {"1.2.3.4.5", kAddressNone},
      {"010.1.1.1", kAddressNone},
      {"0x7f.0.0.1", kAddressNone},
      {" 10.0.0.1", kAddressNone},
      {"10.0.0.1 ", kAddressNone},
      {std::string("10.0.0.1\0junk", 13), kAddressNone},
      {"example", kAddressNone},
  };
  for (const InetCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ntohl(InetAddr(c.text)), c.host_order);
  }
}

TEST(AddressTextTest, AddressToTextGivesDottedText) {
  EXPECT_EQ(AddressToText(InetAddr("10.0.0.1")), "10.0.0.1");
  EXPECT_EQ(AddressToText(InetAddr("203.0.113.255")), "203.0.113.255");
  EXPECT_EQ(AddressToText(kAddressNone), "255.255.255.255");
}

TEST(AddressTextTest, AnsiPtrToTextCopiesUpToTheZero) {
  EXPECT_EQ(AnsiPtrToText(""), "");
  // A null pointer gives empty text.
  EXPECT_EQ(AnsiPtrToText(nullptr), "");
  EXPECT_EQ(AnsiPtrToText("host.example\0rest"), "host.example");
}

struct EightBitCase {
  std::string bytes;
  const char* codeset;
  std::string utf8;
};

TEST(AddressTextTest, EightBitTextBecomesUtf8) {
  // Unmappable bytes, cut-off sequences and overlong UTF-8 each become U+FFFD (EF BF BD); an
  // unknown code set leaves the text unchanged.
  const EightBitCase cases[] = {
      {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
      {"\xC0\xE5", "CP1251", "\xD0\x90\xD0\xB5"},
      {"ascii.name", "ANSI_X3.4-1968", "ascii.name"},
      {"bad\xE9", "ANSI_X3.4-1968", "bad\xEF\xBF\xBD"},  // no such byte in ASCII
      {"caf\xC3\xA9", "UTF-8", "caf\xC3\xA9"},
      {"bad\xC3", "UTF-8", "bad\xEF\xBF\xBD"},            // cut-off sequence
      {"\xC0\xAF", "UTF-8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"name", "NO-SUCH-CODESET", "name"},
  };
  for (const EightBitCase& c : cases) {
    SCOPED_TRACE(c.codeset);
    EXPECT_EQ(EightBitToUtf8(c.bytes, c.codeset), c.utf8);
  }
}

}  // namespace
}  // namespace orvelta
