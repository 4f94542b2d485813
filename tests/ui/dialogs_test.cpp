/*
 * Checks that a filter string, with descriptions and patterns alternating between bars, becomes a
 * list of entries whose patterns are split at semicolons.
 */
#include <gtest/gtest.h>

#include "platform/ui/dialogs.h"

namespace {

TEST(Filter, SplitsDescriptionsAndPatterns)
{
    const auto one = ParseFilter("PNG Image (*.png)|*.png");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Description, "PNG Image (*.png)");
    EXPECT_EQ(one[0].Patterns, std::vector<std::string>{"*.png"});

    const auto two = ParseFilter("Pictures|*.png;*.jpg|All files|*");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].Patterns, (std::vector<std::string>{"*.png", "*.jpg"}));
    EXPECT_EQ(two[1].Description, "All files");

    // A description with no pattern part yields no entry at all, not one with empty patterns.
    EXPECT_TRUE(ParseFilter("").empty());
    EXPECT_TRUE(ParseFilter("description without patterns").empty());
}

}  // namespace
