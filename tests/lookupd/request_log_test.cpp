/*
 * Checks that FormatLogLine writes one request as exactly one text line: a UTC timestamp (here one
 * day plus 3661 s), the fields in order and the address quoted.
 */
#include "lookupd/request_log.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(FormatLogLine, HoldsEveryFieldOnOneLine) {
  RequestLogEntry entry{std::chrono::system_clock::from_time_t(86400 + 3661),
                        "127.0.0.1",
                        "/co/Ping.vbs.asp",
                        "10.0.0.1",
                        200,
                        "reply",
                        std::chrono::milliseconds(42)};
  EXPECT_EQ(FormatLogLine(entry),
            "1970-01-02T01:01:01Z 127.0.0.1 /co/Ping.vbs.asp addr=\"10.0.0.1\" 200 reply 42ms\n");
}

TEST(FormatLogLine, RequestTextCannotSplitOrForgeLines) {
  // An empty reply kind prints as "-" and a zero duration as 0ms, while newline, quote and
  // backslash in the address become \x escapes, so the only newline is the last character.
  RequestLogEntry entry{{}, "127.0.0.1", "/x", "1.2.3.4\n1970 forged \"line\"\\", 404, "", {}};
  std::string line = FormatLogLine(entry);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find(R"(addr="1.2.3.4\x0a1970 forged \x22line\x22\x5c")"), std::string::npos);
  EXPECT_NE(line.find(" 404 - 0ms"), std::string::npos);

  // A 1000-character address is shortened so the whole line stays under 200 bytes.
  entry.address = std::string(1000, 'a');
  EXPECT_LT(FormatLogLine(entry).size(), 200u);
}

}  // namespace
}  // namespace orvelta
