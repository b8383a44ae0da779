#include "registry/national_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelta {
namespace {

// Synthetic answers in the two registries' layouts, made from the UTF-8 text below with
// iconv(1) (-t ISO-2022-JP, -t EUC-KR) and kept as bytes.
constexpr char kJpnicIso2022Jp[] =
    "Network Information: [\x1b"
    "$B%M%C%H%o!<%/>pJs\x1b"
    "(B]\x0a"
    "a. [IP\x1b"
    "$B%M%C%H%o!"
    "<%/%\x22"
    "%I%l%9\x1b"
    "(B]     202.218.223.128/25\x0a"
    "g. [\x1b"
    "$BAH\x3f"
    "%L>\x1b"
    "("
    "B]                     \x1b"
    "$B8+K\x5c"
    "3t<02q<R\x1b"
    "(B\x0a"
    "";
constexpr char kJpnicUtf8[] =
    "Network Information: [ネットワーク情報]\n"
    "a. [IPネットワークアドレス]     202.218.223.128/25\n"
    "g. [組織名]                     見本株式会社\n";
constexpr char kKrnicEucKr[] =
    "IPv4\xc1"
    "\xd6"
    "\xbc"
    "\xd2"
    "           : 211.104.0.0 - 211.119.255.255 (/12)\x0a"
    "\xb1"
    ""
    "\xe2"
    "\xb0"
    "\xfc"
    "\xb8"
    "\xed"
    "             : \xc7"
    "\xd1"
    "\xb1"
    "\xb9"
    "\xc0"
    "\xce"
    "\xc5"
    ""
    "\xcd"
    "\xb3"
    "\xdd"
    "\xc1"
    "\xf8"
    "\xc8"
    "\xef"
    "\xbf"
    "\xf8"
    "\x0a"
    "";
constexpr char kKrnicUtf8[] =
    "IPv4주소           : 211.104.0.0 - 211.119.255.255 (/12)\n"
    "기관명             : 한국인터넷진흥원\n";

constexpr char kReplacement[] = "\xEF\xBF\xBD";

TEST(NationalText, DecodesTheJapaneseAndKoreanRegistriesAnswers) {
  EXPECT_EQ(NationalTextToUtf8(kJpnicIso2022Jp, "whois.nic.ad.jp"), kJpnicUtf8);
  // ISO-2022-JP announces itself by its escapes, whichever server relayed it.
  EXPECT_EQ(NationalTextToUtf8(kJpnicIso2022Jp, "whois.apnic.net"), kJpnicUtf8);
  EXPECT_EQ(NationalTextToUtf8(kKrnicEucKr, "whois.kisa.or.kr"), kKrnicUtf8);
  EXPECT_TRUE(IsUtf8(kJpnicUtf8));
  EXPECT_TRUE(IsUtf8(kKrnicUtf8));
  EXPECT_FALSE(IsUtf8(kKrnicEucKr));
}

TEST(NationalText, LeavesOtherPagesAsTheyAreButNeverPassesATerminalByte) {
  struct Case {
    const char* name;
    std::string page;
    std::string server;
    std::string want;
  };
  const std::string latin1 = "descr: Caf\xe9 de la Gare\n";
  const std::string r = kReplacement;
  const Case cases[] = {
      {"ascii", "inetnum: 198.51.100.0 - 198.51.100.255\r\n\tx\n", "whois.ripe.net",
       "inetnum: 198.51.100.0 - 198.51.100.255\r\n\tx\n"},
      {"utf-8", kKrnicUtf8, "whois.kisa.or.kr", kKrnicUtf8},
      // EUC-KR is assumed only for the Korean registry: another's 8-bit page stays as sent.
      {"latin-1 elsewhere", latin1, "whois.ripe.net", latin1},
      {"terminal escape", "owner: \x1b]0;pwned\x07\x1b[2J x\n", "whois.arin.net",
       "owner: " + r + "]0;pwned" + r + r + "[2J x\n"},
      // A stray escape inside a Japanese answer, and a cut-off two-byte character.
      {"broken iso-2022-jp", "a\x1b$B%M\x1b(B\x1bZ b\x1b$B%", "whois.nic.ad.jp",
       "aネ" + r + "Z b" + r},
      {"nul", std::string("a\0b\n", 4), "whois.ripe.net", "a" + r + "b\n"},
  };
  for (const Case& c : cases) {
    const std::string got = NationalTextToUtf8(c.page, c.server);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace orvelta
