/*
 * Checks the blur kernel's constants and size rules: tap weights sum to one, taps 1 and 2 mirror
 * each other's offset, taps 3 and 4 weigh the same, and halving an extent rounds down.
 */
#include <gtest/gtest.h>

#include "ui/BlurKernel.h"

namespace {

TEST(BlurKernel, WeightsSumToOneAndAreSymmetric) {
    float sum = 0;
    for (const BlurTap& tap : BlurTaps) {
        sum += tap.weight;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(BlurTaps[1].offset, -BlurTaps[2].offset);
    EXPECT_EQ(BlurTaps[3].weight, BlurTaps[4].weight);
}

TEST(BlurKernel, HalfSizeTargetAndUsableSources) {
    struct Case {
        BlurExtent full;
        BlurExtent half;
    };
    const Case cases[] = {
        {{1920, 1080}, {960, 540}}, {{1281, 721}, {640, 360}}, {{1, 600}, {1, 300}}, {{1, 1}, {1, 1}}};
    for (const Case& c : cases) {
        EXPECT_EQ(HalfBlurExtent(c.full), c.half);
    }
    EXPECT_TRUE(BlurSourceUsable({1584, 949}, 0));
    EXPECT_TRUE(BlurSourceUsable({1584, 949}, 1));
    EXPECT_FALSE(BlurSourceUsable({1584, 949}, 4));
    EXPECT_FALSE(BlurSourceUsable({0, 949}, 0));
}

}  // namespace
