// When the viewing notice goes up, changes and goes, step by step in time.
#include "front/notice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tonvira::notice {
namespace {

using namespace std::chrono_literals;

struct Moment {
    Clock::duration at;
    bool viewing;
    std::string body;
    bool shown;
    Step want;
};

void walk(const std::vector<Moment>& moments) {
    Rule rule;
    const Clock::time_point start{};
    for (const Moment& m : moments) {
        EXPECT_EQ(rule.next(m.viewing, m.body, m.shown, start + m.at), m.want)
            << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(m.at).count()
            << " ms";
    }
}

TEST(NoticeRule, RaisedWithTheViewingUpdatedInPlaceGoneOnlyOnceItHasEnded) {
    walk({
        {0s, false, "", false, Step::None},
        {1s, true, "Ann", false, Step::Raise},
        {2s, true, "Ann", true, Step::None},
        {3s, true, "Ann\nBob", true, Step::Update},
        // Viewing that flickers off and on keeps the notice up.
        {4s, false, "", true, Step::None},
        {7s, true, "Ann\nBob", true, Step::None},
        {8s, false, "", true, Step::None},
        {11s, false, "", true, Step::None},
        {12s, false, "", true, Step::Withdraw},
        {13s, false, "", false, Step::None},
        {14s, true, "Carl", false, Step::Raise},
    });
}

TEST(NoticeRule, ADismissedNoticeStaysAwayUntilTheViewingStartsAnew) {
    walk({
        {0s, true, "Ann", false, Step::Raise},
        {1s, true, "Ann", false, Step::None},
        {2s, true, "Ann\nBob", false, Step::None},
        // A flicker is not a new viewing.
        {3s, false, "", false, Step::None},
        {4s, true, "Bob", true, Step::None},
        {5s, false, "", false, Step::None},
        {9s, false, "", false, Step::Withdraw},
        {10s, true, "Bob", false, Step::Raise},
    });
}

TEST(NoticeWords, NameOneOrTwoViewersAndCountMore) {
    const struct {
        std::vector<std::string> viewers;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{"Ann Example"}, "Ann Example is viewing this screen"},
        {{"Someone"}, "Someone is viewing this screen"},
        {{"Ann Example", "Bob Builder"}, "Ann Example and Bob Builder are viewing this screen"},
        {{"Ann Example", "Someone"}, "Ann Example and Someone are viewing this screen"},
        // Two of one name would read as one person said twice.
        {{"Someone", "Someone"}, "2 people are viewing this screen"},
        {{"Ann Example", "Bob Builder", "Cy"}, "3 people are viewing this screen"},
        {std::vector<std::string>(12, "Ann"), "12 people are viewing this screen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words(c.viewers), c.want) << c.viewers.size() << " viewers";
    }
}

}  // namespace
}  // namespace tonvira::notice
