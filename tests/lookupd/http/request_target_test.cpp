/*
 * Checks that ParseRequestTarget splits an origin-form target into a path and query pairs. The
 * query is decoded as HTML forms send it, while path escapes that could name another path are
 * kept. It also checks that PathSeen takes the path out of whatever bytes of a request line were
 * read, even when the line is cut off or is not HTTP at all.
 */
#include "lookupd/http/request_target.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(ParseRequestTarget, DecodesPathAndQueryAsFormsSendThem) {
  struct Case {
    const char* target;
    const char* path;
    QueryParams params;
  };
  const Case cases[] = {
      {"/co/Ping.vbs.asp?addr=1.2.3.4&count=1&go.x=0",
       "/co/Ping.vbs.asp",
       {{"addr", "1.2.3.4"}, {"count", "1"}, {"go.x", "0"}}},
      {"/whois/whois.php?InputServer=--automatic--&InputQuery=a+b%2Bc%26d%3D",
       "/whois/whois.php",
       {{"InputQuery", "a b+c&d="}, {"InputServer", "--automatic--"}}},
      {"/p%2fq+r", "/p%2Fq+r", {}},  // '+' is a space only in the query
      // An encoded unreserved character is that character; an encoded '/', '?' or NUL
      // stays encoded, so it cannot name another path.
      {"/co/Ping%2Evbs%2easp?addr=1", "/co/Ping.vbs.asp", {{"addr", "1"}}},
      {"/%63o%2FPing.vbs.asp", "/co%2FPing.vbs.asp", {}},
      {"/x%3Fy%00%25%zz%4", "/x%3Fy%00%25%zz%4", {}},
      {"/x?a=1&a=2&&b&=3", "/x", {{"a", "1"}, {"a", "2"}, {"b", ""}, {"", "3"}}},
      {"/x?bad=%zz%4%", "/x", {{"bad", "%zz%4%"}}},
      {"/x?nul=%00end", "/x", {{"nul", std::string("\0end", 4)}}},
      {"/", "/", {}},
      {"/x?", "/x", {}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRequestTarget(c.target);
    ASSERT_TRUE(parsed) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->params, c.params) << c.target;
  }
  // Only targets that begin with '/' parse; empty, asterisk-form, absolute-form and relative
  // targets are refused.
  for (const char* bad : {"", "*", "http://h/x", "x/y"}) EXPECT_FALSE(ParseRequestTarget(bad));
}

TEST(PathSeen, TakesThePathOfWhatWasRead) {
  EXPECT_EQ(PathSeen("GET /co/Ping.vbs.asp?addr=1 HTTP/1.1\r\nHost: x\r\n"), "/co/Ping.vbs.asp");
  // A read that ended inside the path still yields the bytes seen so far.
  EXPECT_EQ(PathSeen("GET /only-part-of-a-very-long-pa"), "/only-part-of-a-very-long-pa");
  EXPECT_EQ(PathSeen("GET /\r\n"), "/");  // HTTP/0.9
  // Bytes that do not start a request line yield an empty path, as does a method with no target.
  EXPECT_EQ(PathSeen("\x16\x03\x01garbage"), "");
  EXPECT_EQ(PathSeen(""), "");
  EXPECT_EQ(PathSeen("GET"), "");
}

}  // namespace
}  // namespace orvelta
