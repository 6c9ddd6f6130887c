// The watchers the other tests trust: a raise is noted even when it is
// caught again, and one object left alive shows in the counts.
#include <gtest/gtest.h>

#include <string>

#include "front/objc.hpp"
#include "gnustep/allocations.hpp"
#include "gnustep/raises.hpp"

namespace tonvira::gnustep {
namespace {

using objc::sel;
using objc::send;

TEST(Watchers, SeeAMessageGNUstepDoesNotAnswer) {
    const objc::AutoreleasePool pool;
    const std::size_t before = raised().size();
    const objc::Owned menu = objc::Owned::adopt(send(objc::cls("NSMenu"), sel("new")));
    bool thrown = false;
    try {
        send<void>(menu.get(), sel("noSuchMessageInAnyAppKit"));
    } catch (...) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    ASSERT_EQ(raised().size(), before + 1);
    EXPECT_EQ(raised().back().rfind("NSInvalidArgumentException: ", 0), 0u) << raised().back();
}

TEST(Watchers, SeeAnObjectLeftAlive) {
    const auto before = live_objects();
    const objc::Owned menu = objc::Owned::adopt(send(objc::cls("NSMenu"), sel("new")));
    const auto after = live_objects();
    const int menus = before.contains("NSMenu") ? before.at("NSMenu") : 0;
    // GNUstep's menu brings its panels and views along.
    EXPECT_NE(difference(before, after)
                  .find("NSMenu: " + std::to_string(menus) + " -> " + std::to_string(menus + 1)),
              std::string::npos)
        << difference(before, after);
}

}  // namespace
}  // namespace tonvira::gnustep
