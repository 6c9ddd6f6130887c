#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "support/words.hpp"

namespace tonvira::model {
namespace {

// Titles written out here rather than taken from the model, so that a
// changed text shows up as a failure.
const Item pause{Command::Pause, true, "Pause"};
const Item turn_off{Command::TurnOff, true, "Turn off"};
const Item turn_on{Command::TurnOn, true, "Turn on"};
const Item open_panel{Command::OpenPanel, true, "Open tonvira panel"};
const Item quit{Command::Quit, true, "Quit the menu icon (the connection stays as it is)"};
const Separator line;

Text text(const char* t) {
    return Text{t};
}

struct MenuCase {
    Snapshot snapshot;
    Menu menu;
};

const Menu not_running_menu{{text("tonvira is not running"), line, quit}, IconKind::Down};
const Menu elsewhere_menu{{text(test::elsewhere_title), line, quit}, IconKind::Down};
const Menu not_linked_menu{{text("tonvira: not linked yet"), line, open_panel, quit},
                           IconKind::Down};
const Menu viewing_menu{
    {text("Someone is viewing this screen"), line, pause, turn_off, line, open_panel, quit},
    IconKind::Viewing};
const Menu on_menu{{text("tonvira: On"), line, pause, turn_off, line, open_panel, quit},
                   IconKind::On};
const Menu paused_menu{{text("tonvira: Paused"), line, turn_on, turn_off, line, open_panel, quit},
                       IconKind::Paused};
const Menu off_menu{{text("tonvira: Off"), line, turn_on, line, open_panel, quit}, IconKind::Off};

constexpr auto Up = Reach::Up;
constexpr auto Down = Reach::Down;
constexpr auto On = SwitchState::On;
constexpr auto Paused = SwitchState::Paused;
constexpr auto Off = SwitchState::Off;

TEST(Build, GivesTheWholeMenuOfEachSnapshot) {
    const std::vector<MenuCase> cases{
        // The five snapshots of the self-check.
        {{Down, On, false, false}, not_running_menu},
        {{Up, On, false, true}, on_menu},
        {{Up, On, true, true}, viewing_menu},
        {{Up, Paused, false, true}, paused_menu},
        {{Up, Off, false, true}, off_menu},
        // Viewing only counts while the service is on.
        {{Up, Paused, true, true}, paused_menu},
        {{Up, Off, true, true}, off_menu},
        // An unusable service hides every other field.
        {{Down, On, true, true}, not_running_menu},
        {{Down, Paused, false, true}, not_running_menu},
        {{Reach::OldKernel, On, false, false}, not_running_menu},
        {{Reach::OldKernel, Off, true, true}, not_running_menu},
        {{Reach::TryAgain, On, false, false}, not_running_menu},
        {{Reach::TryAgain, Paused, true, true}, not_running_menu},
        {{Reach::Elsewhere, On, false, false}, elsewhere_menu},
        {{Reach::Elsewhere, On, true, true}, elsewhere_menu},
        // Not linked wins over state and viewing.
        {{Up, On, false, false}, not_linked_menu},
        {{Up, On, true, false}, not_linked_menu},
        {{Up, Paused, true, false}, not_linked_menu},
        {{Up, Off, false, false}, not_linked_menu},
        // A reach no answer can produce is not mistaken for a usable service.
        {{static_cast<Reach>(9), On, false, true}, not_running_menu},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(to_string(c.snapshot));
        EXPECT_EQ(build(c.snapshot), c.menu);
    }
}

std::vector<Snapshot> every_snapshot() {
    std::vector<Snapshot> all;
    for (Reach reach : {Up, Down, Reach::Elsewhere, Reach::OldKernel, Reach::TryAgain}) {
        for (SwitchState state : {On, Paused, Off}) {
            for (bool viewing : {false, true}) {
                for (bool linked : {false, true}) all.push_back({reach, state, viewing, linked});
            }
        }
    }
    return all;
}

bool is_switch(Command command) {
    return command == Command::Pause || command == Command::TurnOff || command == Command::TurnOn;
}

TEST(Build, KeepsItsInvariantsForEverySnapshot) {
    for (const Snapshot& s : every_snapshot()) {
        SCOPED_TRACE(to_string(s));
        const Menu menu = build(s);
        EXPECT_EQ(build(s), menu);

        const std::size_t size = menu.rows.size();
        EXPECT_TRUE(size == 3 || size == 4 || size == 6 || size == 7) << menu;
        ASSERT_FALSE(menu.rows.empty());
        const auto* title = std::get_if<Text>(&menu.rows.front());
        ASSERT_NE(title, nullptr) << menu;
        EXPECT_FALSE(title->text.empty());
        EXPECT_EQ(menu.rows.back(), Row(quit)) << menu;

        int quits = 0;
        for (const Row& row : menu.rows) {
            const auto* item = std::get_if<Item>(&row);
            if (item == nullptr) continue;
            EXPECT_TRUE(item->enabled) << menu;
            EXPECT_EQ(item->title, title_of(item->command));
            quits += item->command == Command::Quit;
            if (item->command == Command::OpenPanel) {
                EXPECT_EQ(s.reach, Up) << menu;
            }
            if (is_switch(item->command)) {
                EXPECT_TRUE(s.reach == Up && s.linked) << menu;
            }
        }
        EXPECT_EQ(quits, 1) << menu;
    }
}

TEST(Build, IgnoresFieldsThatDoNotMatterForTheReach) {
    for (const Snapshot& s : every_snapshot()) {
        SCOPED_TRACE(to_string(s));
        if (s.reach != Up) {
            EXPECT_EQ(build(s), build(Snapshot{s.reach, On, false, false}));
        } else if (!s.linked) {
            EXPECT_EQ(build(s), not_linked_menu);
        } else if (s.state != On) {
            EXPECT_EQ(build(s), build(Snapshot{Up, s.state, !s.viewing, true}));
        }
    }
}

TEST(Build, TitleOfAMenuIsItsFirstTextRow) {
    EXPECT_EQ(title_of(build({Up, Paused, false, true})), "tonvira: Paused");
    EXPECT_EQ(title_of(Menu{{}, IconKind::Down}), "");
    EXPECT_EQ(title_of(Menu{{line, text("late")}, IconKind::Down}), "");
}

TEST(TextualForm, NamesEveryFieldInOrder) {
    const std::vector<std::pair<Snapshot, std::string>> cases{
        {{Up, On, false, true}, "Snapshot { reach: Up, state: On, viewing: false, linked: true }"},
        {{Down, On, false, false},
         "Snapshot { reach: Down, state: On, viewing: false, linked: false }"},
        {{Reach::Elsewhere, Paused, true, false},
         "Snapshot { reach: Elsewhere, state: Paused, viewing: true, linked: false }"},
        {{Reach::OldKernel, Off, false, true},
         "Snapshot { reach: OldKernel, state: Off, viewing: false, linked: true }"},
        {{Reach::TryAgain, On, true, true},
         "Snapshot { reach: TryAgain, state: On, viewing: true, linked: true }"},
        // Values outside the enumerations still print, so a message can name them.
        {{static_cast<Reach>(9), static_cast<SwitchState>(7), false, false},
         "Snapshot { reach: ?, state: ?, viewing: false, linked: false }"},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(to_string(snapshot), expected);
        std::ostringstream out;
        out << snapshot;
        EXPECT_EQ(out.str(), expected);
    }
}

TEST(TextualForm, NamesIconKindsAndCommands) {
    const std::array<std::pair<IconKind, std::string_view>, 5> kinds{{
        {IconKind::On, "On"},
        {IconKind::Viewing, "Viewing"},
        {IconKind::Paused, "Paused"},
        {IconKind::Off, "Off"},
        {IconKind::Down, "Down"},
    }};
    for (const auto& [kind, name] : kinds) EXPECT_EQ(name_of(kind), name);

    const std::array<std::pair<Command, std::string_view>, 5> commands{{
        {Command::Pause, "Pause"},
        {Command::TurnOff, "TurnOff"},
        {Command::TurnOn, "TurnOn"},
        {Command::OpenPanel, "OpenPanel"},
        {Command::Quit, "Quit"},
    }};
    for (const auto& [command, name] : commands) EXPECT_EQ(name_of(command), name);
}

}  // namespace
}  // namespace tonvira::model
