#include "format/ascii_case.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace orvelta {
namespace {

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(Lower("WHOIS.ARIN.net"), "whois.arin.net");
  EXPECT_EQ(Lower("OrgName: [Z]@"), "orgname: [z]@");
  // UTF-8 and Latin-1 bytes pass unchanged, whatever the locale would make of them.
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(Lower("\xC3\x89T\xC9"), "\xC3\x89t\xC9");
  std::setlocale(LC_ALL, "C");
}

TEST(AsciiCaseTest, EqualsNoCase) {
  EXPECT_TRUE(EqualsNoCase("HTTPS", "https"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  EXPECT_FALSE(EqualsNoCase("http", "https"));
  EXPECT_FALSE(EqualsNoCase("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII, not folded
  EXPECT_FALSE(EqualsNoCase("[", "{"));                // 0x5B and 0x7B differ by the case bit
}

}  // namespace
}  // namespace orvelta
