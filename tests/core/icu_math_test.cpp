#include <gtest/gtest.h>

#include <cmath>

extern "C" double tonvira_icu_pow(double x, double y);
extern "C" double tonvira_icu_log(double x);
extern "C" double tonvira_icu_fmod(double x, double y);

namespace {

// The stand-ins that the program binds in place of libm's answer as libm
// does, edge cases and all, on the first call and after it.
TEST(IcuMathTest, TheStandInsAnswerAsLibm) {
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(tonvira_icu_pow(2, 10), 1024);
        EXPECT_EQ(tonvira_icu_pow(10, -2), std::pow(10.0, -2.0));
        EXPECT_EQ(tonvira_icu_pow(0, 0), 1);
        EXPECT_EQ(tonvira_icu_log(1), 0);
        EXPECT_EQ(tonvira_icu_log(10), std::log(10.0));
        EXPECT_TRUE(std::isinf(tonvira_icu_log(0)));
        EXPECT_TRUE(std::isnan(tonvira_icu_log(-1)));
        EXPECT_EQ(tonvira_icu_fmod(7.5, 2), 1.5);
        EXPECT_EQ(tonvira_icu_fmod(-7.5, 2), -1.5);
        EXPECT_TRUE(std::isnan(tonvira_icu_fmod(1, 0)));
    }
}

}  // namespace
