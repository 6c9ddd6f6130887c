// The icon theme tree that the build writes: every file a desktop looks up,
// nothing else, each the picture its name and directory promise.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app_icon.hpp"
#include "core/icon.hpp"
#include "support/process.hpp"

namespace tonvira {
namespace {

namespace fs = std::filesystem;
using model::IconKind;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(IconTree, HoldsEveryIconAsDrawnAndNothingElse) {
    const fs::path tree = fs::path(TONVIRA_ICONS_DIR) / "hicolor";
    std::map<std::string, std::string> want{
        {"scalable/apps/tonvira-menu.svg", app_icon::svg()},
        {"scalable/status/tonvira-menu-on-symbolic.svg", icon::svg(IconKind::On)},
        {"scalable/status/tonvira-menu-viewing-symbolic.svg", icon::svg(IconKind::Viewing)},
        {"scalable/status/tonvira-menu-paused-symbolic.svg", icon::svg(IconKind::Paused)},
        {"scalable/status/tonvira-menu-off-symbolic.svg", icon::svg(IconKind::Off)},
        {"scalable/status/tonvira-menu-down-symbolic.svg", icon::svg(IconKind::Down)},
    };
    for (int side : {16, 22, 24, 32, 36, 48, 64, 128, 256}) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        want[size + "/apps/tonvira-menu.png"] = as_text(app_icon::png(side));
    }
    std::set<std::string> found;
    std::error_code failure;
    for (const auto& entry : fs::recursive_directory_iterator(tree, failure)) {
        if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), tree).string());
    }
    ASSERT_FALSE(failure) << tree << ": " << failure.message();
    std::set<std::string> wanted;
    for (const auto& [name, bytes] : want) wanted.insert(name);
    EXPECT_EQ(found, wanted);
    for (const auto& [name, bytes] : want) {
        EXPECT_TRUE(contents(tree / name) == bytes) << name << " is not the picture it names";
    }
}

// A tree that cannot be made is a failed build, not a partial tree taken for whole.
TEST(IconTree, ToolFailsWhereItCannotWrite) {
    const test::Run run = test::run({TONVIRA_WRITE_PICTURE, "--icons", "/dev/null/icons"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tonvira-write-picture: cannot make /dev/null/icons/hicolor/"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace tonvira
