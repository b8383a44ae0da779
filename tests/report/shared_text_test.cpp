#include "report/shared_text.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

// Copies hold one text; whoever changes theirs gets text of its own and leaves the
// others as they were.
TEST(SharedTextTest, CopiesShareTextAndChangesAreTheirOwn) {
  const SharedText page(std::string(1 << 20, 'x'));
  SharedText copy = page;
  EXPECT_TRUE(copy.SameAs(page));
  EXPECT_EQ(&copy.str(), &page.str());

  copy += "more";
  EXPECT_FALSE(copy.SameAs(page));
  EXPECT_EQ(page.size(), std::size_t{1} << 20);
  EXPECT_EQ(copy.size(), (std::size_t{1} << 20) + 4);
  EXPECT_TRUE(copy.str().ends_with("xmore"));

  copy = "other";
  EXPECT_EQ(copy, "other");
  EXPECT_EQ(page, std::string(1 << 20, 'x'));
  // Equal text held apart is equal, but not the same text.
  const SharedText apart(std::string(1 << 20, 'x'));
  EXPECT_EQ(apart, page);
  EXPECT_FALSE(apart.SameAs(page));

  SharedText released = page;
  SharedText().swap(released);
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(released.str(), "");
  EXPECT_FALSE(page.empty());
}

}  // namespace
}  // namespace orvelta
