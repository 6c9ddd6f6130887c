// src/core/: the portable core of the program: the service client (client),
// the menu model (model), the status page's texts (window) and the status
// pictures (icon). No platform code and no Objective-C; it includes only its
// own headers and its libraries (ICU, nlohmann/json).
//
// The program's vocabulary about the service, and the one decision that
// turns what is known of it into the status item's menu and picture.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tonvira::model {

enum class SwitchState : std::uint8_t { On = 0, Paused = 1, Off = 2 };

// Whether the service could be asked and, if not, why.
enum class Reach : std::uint8_t { Up = 0, Down = 1, Elsewhere = 2, OldKernel = 3, TryAgain = 4 };

// What the menu shows about the service. Every snapshot made with a reach
// other than Up has state On and both flags false.
struct Snapshot {
    Reach reach = Reach::Down;
    SwitchState state = SwitchState::On;
    bool viewing = false;
    bool linked = false;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The snapshot of a service that does not answer.
inline constexpr Snapshot not_answering{};

enum class IconKind : std::uint8_t { On = 0, Viewing = 1, Paused = 2, Off = 3, Down = 4 };

enum class Command : std::uint8_t { Pause = 0, TurnOff = 1, TurnOn = 2, OpenPanel = 3, Quit = 4 };

struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};

struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};

struct Item {
    Command command;
    bool enabled;
    std::string_view title;  // always one of the program's fixed texts
    friend bool operator==(const Item&, const Item&) = default;
};

using Row = std::variant<Text, Separator, Item>;

struct Menu {
    std::vector<Row> rows;
    IconKind icon;
    friend bool operator==(const Menu&, const Menu&) = default;
};

// The menu's title while someone is viewing this screen.
inline constexpr std::string_view viewing_title = "Someone is viewing this screen";

// The menu for a snapshot; pure and total.
Menu build(const Snapshot& snapshot);

// The fixed title of the item that carries a command.
std::string_view title_of(Command command);

// The menu's title: the first row's text when that row is a Text row, else empty.
std::string_view title_of(const Menu& menu);

// Textual forms, as the self-check prints them.
std::string_view name_of(SwitchState value);
std::string_view name_of(Reach value);
std::string_view name_of(IconKind value);
std::string_view name_of(Command value);
std::string to_string(const Snapshot& snapshot);

std::ostream& operator<<(std::ostream& out, SwitchState value);
std::ostream& operator<<(std::ostream& out, Reach value);
std::ostream& operator<<(std::ostream& out, IconKind value);
std::ostream& operator<<(std::ostream& out, Command value);
std::ostream& operator<<(std::ostream& out, const Snapshot& snapshot);
std::ostream& operator<<(std::ostream& out, const Row& row);
std::ostream& operator<<(std::ostream& out, const Menu& menu);

}  // namespace tonvira::model
