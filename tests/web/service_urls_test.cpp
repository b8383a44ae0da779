/*
 * Checks that the ping and whois URL builders join a base address, a fixed path and the typed
 * address text, with that text percent-encoded into a single query value followed by a fixed tail
 * of keys. One table gives each address text with both URLs it must yield, and a second test
 * covers a base that ends in a slash.
 */
#include "web/service_urls.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvelta {
namespace {

// No trailing slash here, so every expected URL shows the path's own slash right after the port.
constexpr std::string_view kBase = "http://127.0.0.1:8780";

struct UrlCase {
  std::string_view address_text;
  std::string_view ping_url;
  std::string_view whois_url;
};

// "%20" in the text comes out as %2520 because the percent sign itself is encoded; a space becomes
// %20, never "+".
constexpr UrlCase kUrlCases[] = {
    // A dotted quad is followed directly by the fixed tail.
    {"10.0.0.1",
     "http://127.0.0.1:8780/co/Ping.vbs.asp?addr=10.0.0.1"
     "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
     "http://127.0.0.1:8780/whois/whois.php?InputQuery=10.0.0.1&InputServer=--automatic--"},
    {"",
     "http://127.0.0.1:8780/co/Ping.vbs.asp?addr="
     "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
     "http://127.0.0.1:8780/whois/whois.php?InputQuery=&InputServer=--automatic--"},
    // Text typed into the field cannot add keys, start a fragment or leave the query.
    {"10.0.0.1&count=500#x",
     "http://127.0.0.1:8780/co/Ping.vbs.asp?addr=10.0.0.1%26count%3D500%23x"
     "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
     "http://127.0.0.1:8780/whois/whois.php?InputQuery=10.0.0.1%26count%3D500%23x"
     "&InputServer=--automatic--"},
    {" 1.2.3.4/../?a+b%20\r\n",
     "http://127.0.0.1:8780/co/Ping.vbs.asp?addr=%201.2.3.4%2F..%2F%3Fa%2Bb%2520%0D%0A"
     "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
     "http://127.0.0.1:8780/whois/whois.php?InputQuery=%201.2.3.4%2F..%2F%3Fa%2Bb%2520%0D%0A"
     "&InputServer=--automatic--"},
    // Unreserved marks pass; UTF-8 goes byte by byte, as does a NUL.
    {std::string_view("a-_.~Z\xC3\xA9\0!", 10),
     "http://127.0.0.1:8780/co/Ping.vbs.asp?addr=a-_.~Z%C3%A9%00%21"
     "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
     "http://127.0.0.1:8780/whois/whois.php?InputQuery=a-_.~Z%C3%A9%00%21"
     "&InputServer=--automatic--"},
};

TEST(ServiceUrlsTest, BuildsBothUrlsFromTheAddressText) {
  for (const UrlCase& c : kUrlCases) {
    // Names the row's address text in any failure, since all rows share one loop.
    SCOPED_TRACE(c.address_text);
    EXPECT_EQ(PingUrl(kBase, c.address_text), c.ping_url);
    EXPECT_EQ(WhoisUrl(kBase, c.address_text), c.whois_url);
  }
}

TEST(ServiceUrlsTest, ToleratesOneTrailingSlashOnTheBase) {
  EXPECT_EQ(PingUrl("http://pings.test/", "1.2.3.4"),
            "http://pings.test/co/Ping.vbs.asp?addr=1.2.3.4"
            "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0");
  EXPECT_EQ(WhoisUrl("http://whois.test:81/", "1.2.3.4"),
            "http://whois.test:81/whois/whois.php?InputQuery=1.2.3.4&InputServer=--automatic--");
}

}  // namespace
}  // namespace orvelta
