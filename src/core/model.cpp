#include "core/model.hpp"

#include <array>
#include <initializer_list>

namespace tonvira::model {

namespace {

Item item(Command command) {
    return Item{command, true, title_of(command)};
}

Menu unusable(std::string title) {
    return Menu{{Text{std::move(title)}, Separator{}, item(Command::Quit)}, IconKind::Down};
}

// The menu of a linked service: its state, the switches that fit it, the panel.
Menu linked(std::string title, IconKind icon, std::initializer_list<Command> switches) {
    std::vector<Row> rows{Text{std::move(title)}, Separator{}};
    rows.reserve(switches.size() + 5);
    for (Command command : switches) rows.push_back(item(command));
    rows.insert(rows.end(), {Separator{}, item(Command::OpenPanel), item(Command::Quit)});
    return Menu{std::move(rows), icon};
}

// Every value of the underlying type is a value of the enumeration, so names
// are looked up without throwing for the ones that have none.
template <class E, std::size_t N>
std::string_view named(const std::array<std::string_view, N>& names, E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view("?");
}

}  // namespace

Menu build(const Snapshot& s) {
    switch (s.reach) {
        case Reach::Up:
            break;
        case Reach::Elsewhere:
            // The machine as its platform names it, set when the program is built.
            return unusable("tonvira: another person is using " TONVIRA_THIS_MACHINE);
        default:  // Down, OldKernel, TryAgain, and any value outside the enumeration
            return unusable("tonvira is not running");
    }
    if (!s.linked) {
        return Menu{{Text{"tonvira: not linked yet"}, Separator{}, item(Command::OpenPanel),
                     item(Command::Quit)},
                    IconKind::Down};
    }

    switch (s.state) {
        case SwitchState::On:
            if (s.viewing) {
                return linked(std::string(viewing_title), IconKind::Viewing,
                              {Command::Pause, Command::TurnOff});
            }
            return linked("tonvira: On", IconKind::On, {Command::Pause, Command::TurnOff});
        case SwitchState::Paused:
            return linked("tonvira: Paused", IconKind::Paused, {Command::TurnOn, Command::TurnOff});
        case SwitchState::Off:
            return linked("tonvira: Off", IconKind::Off, {Command::TurnOn});
    }
    return unusable("tonvira is not running");
}

std::string_view title_of(Command command) {
    switch (command) {
        case Command::Pause:
            return "Pause";
        case Command::TurnOff:
            return "Turn off";
        case Command::TurnOn:
            return "Turn on";
        case Command::OpenPanel:
            return "Open tonvira panel";
        case Command::Quit:
            return "Quit the menu icon (the connection stays as it is)";
    }
    return "";
}

std::string_view title_of(const Menu& menu) {
    if (menu.rows.empty()) return "";
    const auto* text = std::get_if<Text>(&menu.rows.front());
    return text ? std::string_view(text->text) : std::string_view();
}

std::string_view name_of(SwitchState value) {
    static constexpr std::array<std::string_view, 3> names{"On", "Paused", "Off"};
    return named(names, value);
}

std::string_view name_of(Reach value) {
    static constexpr std::array<std::string_view, 5> names{"Up", "Down", "Elsewhere", "OldKernel",
                                                           "TryAgain"};
    return named(names, value);
}

std::string_view name_of(IconKind value) {
    static constexpr std::array<std::string_view, 5> names{"On", "Viewing", "Paused", "Off",
                                                           "Down"};
    return named(names, value);
}

std::string_view name_of(Command value) {
    static constexpr std::array<std::string_view, 5> names{"Pause", "TurnOff", "TurnOn",
                                                           "OpenPanel", "Quit"};
    return named(names, value);
}

std::string to_string(const Snapshot& s) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string out = "Snapshot { reach: ";
    out += name_of(s.reach);
    out += ", state: ";
    out += name_of(s.state);
    out += ", viewing: ";
    out += flag(s.viewing);
    out += ", linked: ";
    out += flag(s.linked);
    out += " }";
    return out;
}

std::ostream& operator<<(std::ostream& out, SwitchState value) {
    return out << name_of(value);
}
std::ostream& operator<<(std::ostream& out, Reach value) {
    return out << name_of(value);
}
std::ostream& operator<<(std::ostream& out, IconKind value) {
    return out << name_of(value);
}
std::ostream& operator<<(std::ostream& out, Command value) {
    return out << name_of(value);
}
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << to_string(s);
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
    struct Printer {
        std::ostream& out;
        void operator()(const Text& t) const { out << '"' << t.text << '"'; }
        void operator()(const Separator&) const { out << "---"; }
        void operator()(const Item& i) const {
            out << i.command << (i.enabled ? "" : " (disabled)") << " \"" << i.title << '"';
        }
    };
    std::visit(Printer{out}, row);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Menu& menu) {
    out << "Menu { icon: " << menu.icon << ", rows: [";
    for (std::size_t i = 0; i < menu.rows.size(); ++i) out << (i ? " | " : "") << menu.rows[i];
    return out << "] }";
}

}  // namespace tonvira::model
