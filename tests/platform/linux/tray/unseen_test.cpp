// When the person is told that no tray shows the item, on a clock of the
// test's own.
#include "platform/linux/tray/unseen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/test_time.hpp"
#include "support/bus.hpp"

namespace tonvira::platform::tray::unseen {
namespace {

using namespace std::chrono_literals;

struct Moment {
    Clock::duration at;  // since the start
    bool shown;
    Step step;
};

struct Case {
    const char* what;
    std::vector<Moment> moments;
};

TEST(Unseen, ThePersonIsToldOnceWhenNothingShowsTheItemInTime) {
    const std::vector<Case> cases = {
        {"never shown: told at the end of the wait, and only then",
         {{0s, false, Step::None},
          {9999ms, false, Step::None},
          {10s, false, Step::Tell},
          {11s, false, Step::None},
          {60s, false, Step::None}}},
        {"shown in time: no news, even when the tray goes later",
         {{3s, true, Step::None}, {5s, false, Step::None}, {30s, false, Step::None}}},
        {"shown just as the wait ends", {{10s, true, Step::None}, {11s, false, Step::None}}},
        {"shown late: the word taken back once",
         {{10s, false, Step::Tell},
          {12s, true, Step::Withdraw},
          {13s, false, Step::None},
          {14s, true, Step::None}}},
        {"first looked at well after the wait", {{40s, false, Step::Tell}}},
    };
    const Clock::time_point start{};
    for (const Case& each : cases) {
        Rule rule(start);
        EXPECT_EQ(rule.due(), start + grace) << each.what;
        for (const Moment& moment : each.moments) {
            EXPECT_EQ(rule.next(moment.shown, start + moment.at), moment.step)
                << each.what << " at " << std::chrono::duration<double>(moment.at).count() << " s";
        }
    }
    Rule shorter(start, 1s);
    EXPECT_EQ(shorter.next(false, start + 1s), Step::Tell) << "a wait given";
}

// The tests' own build reads the shortened times; anything but a plausible
// number of milliseconds keeps the program's own time.
TEST(Unseen, TestsShortenTheGraceOnlyWithAPlausibleNumber) {
    const std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> cases = {
        {std::nullopt, 10s}, {"2500", 2500ms},
        {"1", 1ms},          {"600000", 600s},
        {"600001", 10s},     {"0", 10s},
        {"-5", 10s},         {"", 10s},
        {"2s", 10s},         {" 5", 10s},
        {"5 ", 10s},         {"0x10", 10s},
        {"1e3", 10s},        {"99999999999999999999", 10s},
    };
    for (const auto& [text, want] : cases) {
        bus_test::ScopedEnv env("TONVIRA_TEST_TRAY_GRACE_MS", text);
        EXPECT_EQ(test_time("TONVIRA_TEST_TRAY_GRACE_MS", 10s), want) << text.value_or("(unset)");
    }
}

}  // namespace
}  // namespace tonvira::platform::tray::unseen
