// The panel's shade from what the desktop's settings say: GTK theme names,
// LXQt's settings file and its themes' panel style sheets, and where LXQt's
// files are looked for.
#include "platform/linux/tray/theme.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tonvira::platform::tray::theme {
namespace {

TEST(ThemeName, DarkWhenItsNameSaysSo) {
    const std::pair<const char*, Tone> cases[] = {
        {"Adwaita-dark", Tone::Dark}, {"Greybird-dark", Tone::Dark},
        {"Arc-Darker", Tone::Dark},   {"Mint-Y-Dark-Aqua", Tone::Dark},
        {"DARK", Tone::Dark},         {"Adwaita", Tone::Light},
        {"Greybird", Tone::Light},    {"HighContrast", Tone::Light},
        {"", Tone::Unknown},          {"  ", Tone::Unknown},
    };
    for (const auto& [name, tone] : cases) EXPECT_EQ(of_theme_name(name), tone) << name;
}

TEST(IniValue, TheLastValueOfTheKeyInItsSection) {
    const std::string text =
        "theme=top\n[Qt]\ntheme=qt\n[General]\n; theme=comment\n  theme = \"frost\" \r\n"
        "icon_theme=breeze\n[General2]\ntheme=other\n";
    EXPECT_EQ(ini_value(text, "General", "theme"), "frost");
    EXPECT_EQ(ini_value(text, "Qt", "theme"), "qt");
    EXPECT_EQ(ini_value(text, "General", "style"), std::nullopt);
    EXPECT_EQ(ini_value("[General]\ntheme=a\ntheme=b", "General", "theme"), "b");
}

// Rules as LXQt's own themes write them.
TEST(PanelStyle, TheShadeOfThePanelsBackground) {
    const std::pair<const char*, Tone> cases[] = {
        {"LXQtPanel #BackgroundWidget {\n    background-color: #edeceb;\n}", Tone::Light},
        {"LXQtPanel #BackgroundWidget { background-color: #000000; }", Tone::Dark},
        {"LXQtPanel #BackgroundWidget { background: rgba(0, 0, 0, 50%); }", Tone::Dark},
        {"LXQtPanel #BackgroundWidget { background: rgba(240, 240, 240, 100%); }", Tone::Light},
        {"LXQtPanel #BackgroundWidget { background: #31363b; }", Tone::Dark},
        {"LXQtPanel #BackgroundWidget { background: #fff; }", Tone::Light},
        {"LXQtPanel #BackgroundWidget { background-color: qlineargradient(x1:0, y1:0, x2:0, "
         "y2:1, stop:0 #515048, stop:1 #3C3B37); }",
         Tone::Dark},
        {"LXQtPanel #BackgroundWidget { background-color: qlineargradient(x1:0, y1:0, x2:0, "
         "y2:1, stop:0 #EFEFEF, stop:0.5 #dfdfdf, stop:1 #c0c0c0); }",
         Tone::Light},
        {"LXQtPanel #BackgroundWidget { background: palette(window); }", Tone::Unknown},
        {"LXQtPanel #BackgroundWidget { border: 1px; }", Tone::Unknown},
        {"LXQtPanel #BackgroundWidget { background: transparent; }", Tone::Unknown},
        {"/* LXQtPanel #BackgroundWidget { background: #000; } */\n"
         "LXQtPanel #BackgroundWidget { color: #000; background: #eee; }",
         Tone::Light},
        {"#TaskBar { background: #000; }\nLXQtPanel #BackgroundWidget { background: #eee; }",
         Tone::Light},
        {"LXQtPanel #BackgroundWidget { background: rgb(300, -5, 10", Tone::Unknown},
        {"", Tone::Unknown},
    };
    for (const auto& [qss, tone] : cases) EXPECT_EQ(of_panel_style(qss), tone) << qss;
}

class ThemeFiles : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tonvira-theme-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        places_ = {root_ + "/config", {root_ + "/etc"}, root_ + "/data", {root_ + "/usr"}};
        write("usr/lxqt/lxqt.conf", "[General]\ntheme=light\n");
        write("usr/lxqt/themes/light/lxqt-panel.qss",
              "LXQtPanel #BackgroundWidget { background: #eeeeee; }");
        write("usr/lxqt/themes/dark/lxqt-panel.qss",
              "LXQtPanel #BackgroundWidget { background: rgba(0, 0, 0, 50%); }");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::string& path, const std::string& text) {
        const std::filesystem::path file = root_ + "/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::string root_;
    Places places_;
};

TEST_F(ThemeFiles, TheUsersThemeFirstThenTheSystemsThenLxqtsDefaults) {
    EXPECT_EQ(of_lxqt(places_), Tone::Light) << "LXQt's defaults";
    write("etc/lxqt/lxqt.conf", "[General]\ntheme=dark\n");
    EXPECT_EQ(of_lxqt(places_), Tone::Dark) << "the system's";
    write("config/lxqt/lxqt.conf", "[General]\nicon_theme=x\n");
    EXPECT_EQ(of_lxqt(places_), Tone::Dark) << "a user's file that names no theme";
    write("config/lxqt/lxqt.conf", "[General]\ntheme=light\n");
    EXPECT_EQ(of_lxqt(places_), Tone::Light) << "the user's";
    // The user's own copy of a theme comes before the system's.
    write("data/lxqt/themes/light/lxqt-panel.qss",
          "LXQtPanel #BackgroundWidget { background: #101010; }");
    EXPECT_EQ(of_lxqt(places_), Tone::Dark) << "the user's theme";
    for (const char* name : {"../../../data/lxqt/themes/light", "..", "missing"}) {
        write("config/lxqt/lxqt.conf", std::string("[General]\ntheme=") + name + "\n");
        EXPECT_EQ(of_lxqt(places_), Tone::Unknown) << name;
    }
}

TEST_F(ThemeFiles, KdesWindowColoursThenItsHeaderThenTheSchemesName) {
    EXPECT_EQ(of_kde(places_), Tone::Unknown) << "no kdeglobals";
    write("etc/kdeglobals", "[General]\nColorScheme=BreezeDark\n");
    EXPECT_EQ(of_kde(places_), Tone::Dark) << "the system's scheme by name";
    write("etc/kdeglobals",
          "[Colors:Header]\nBackgroundNormal=222,224,226\n"
          "[General]\nColorScheme=BreezeDark\n");
    EXPECT_EQ(of_kde(places_), Tone::Light) << "the header's colour before the name";
    // The user's keys come before the system's, key by key.
    write("config/kdeglobals",
          "[Colors:View]\nBackgroundNormal=0,0,0\n"
          "[Colors:Window]\nBackgroundNormal=42,46,50\n");
    EXPECT_EQ(of_kde(places_), Tone::Dark) << "the user's window colour";
    const struct {
        const char* value;
        Tone tone;
    } cases[] = {
        {"239,240,241", Tone::Light}, {" 49 , 54 , 59 ", Tone::Dark}, {"120,120,120", Tone::Light},
        {"100,100,100", Tone::Dark},  {"42,46,50,255", Tone::Dark},   {"256,0,0", Tone::Unknown},
        {"#2a2e32", Tone::Unknown},   {"42,46", Tone::Unknown},       {"42;46;50", Tone::Unknown},
        {"", Tone::Unknown},
    };
    for (const auto& c : cases) {
        write("config/kdeglobals", std::string("[Colors:Window]\nBackgroundNormal=") + c.value);
        EXPECT_EQ(of_kde(places_), c.tone) << c.value;
    }
}

}  // namespace
}  // namespace tonvira::platform::tray::theme
