// The front end on GNUstep's Foundation and AppKit: the stand-ins for what
// GNUstep lacks go in before any test runs, then GNUstep's application is
// made, as the program makes it, and the tests run on its main thread.
#include <gtest/gtest.h>

#include <cstdio>

#include "front/objc.hpp"
#include "gnustep/allocations.hpp"
#include "gnustep/missing_calls.hpp"
#include "gnustep/notifications.hpp"
#include "gnustep/raises.hpp"
#include "gnustep/status_bar.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace tonvira;
    gnustep::watch_raises();
    gnustep::count_allocations();
    gnustep::install_status_bar();
    gnustep::install_notifications();
    gnustep::install_missing_calls();
    {
        const objc::AutoreleasePool pool;
        objc::send(objc::cls("NSApplication"), objc::sel("sharedApplication"));
    }
    int status;
    {
        const objc::AutoreleasePool pool;
        status = RUN_ALL_TESTS();
    }
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    std::printf("gnustep: %d passed, %d failed\n", run.successful_test_count(),
                run.failed_test_count());
    return status;
}
