/*
 * Checks FormatLogLine, which renders one request log entry as a single line of time, client,
 * path, quoted address, status, outcome and duration. Every byte outside printable ASCII is
 * escaped as \xNN, so request text can neither break the line nor carry control sequences.
 */
#include "lookupd/logging/request_log.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(FormatLogLine, HoldsEveryFieldOnOneLine) {
  // 86400 + 3661 seconds is one day plus 1 h 1 min 1 s, hence 1970-01-02T01:01:01Z.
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
  // The address holds a newline, quotes and a backslash; the empty outcome prints as '-' and the
  // zero duration as 0ms.
  RequestLogEntry entry{{}, "127.0.0.1", "/x", "1.2.3.4\n1970 forged \"line\"\\", 404, "", {}};
  std::string line = FormatLogLine(entry);
  // The only newline is the one that ends the line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find(R"(addr="1.2.3.4\x0a1970 forged \x22line\x22\x5c")"), std::string::npos);
  EXPECT_NE(line.find(" 404 - 0ms"), std::string::npos);

  // A 1000-byte address is cut short so the whole line stays under 200 bytes.
  entry.address = std::string(1000, 'a');
  EXPECT_LT(FormatLogLine(entry).size(), 200u);
}

TEST(FormatLogLine, EscapesEveryByteOutsidePrintableAscii) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"NEL U+0085", "a\xc2\x85z", "a\\xc2\\x85z"},
      {"CSI U+009B",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b"
       "31m"},
      {"line separator U+2028", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
      {"right-to-left override U+202E", "\xe2\x80\xae", "\\xe2\\x80\\xae"},
      {"DEL and tab", "\x7f\t", "\\x7f\\x09"},
      {"printable ASCII stays", "/co/Ping.vbs.asp~", "/co/Ping.vbs.asp~"},
  };
  for (const Case& c : cases) {
    RequestLogEntry entry{{}, "127.0.0.1", c.text, c.text, 400, "", {}};
    const std::string line = FormatLogLine(entry);
    // Path and address are escaped the same way, and the quote sits around the address only.
    EXPECT_NE(line.find(" " + c.escaped + " addr=\"" + c.escaped + "\" "), std::string::npos)
        << c.name << ": " << line;
    // Every byte but the final newline must be printable ASCII.
    for (unsigned char byte : line.substr(0, line.size() - 1)) {
      EXPECT_TRUE(byte >= 0x20 && byte <= 0x7e) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvelta
