// The words of the status page, and the cleaning of service texts for display.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.hpp"
#include "core/model.hpp"

namespace tonvira::window {

// Coarse code of the page's case: all trouble pages share one tone.
enum class LookTone : std::uint8_t { NotSetUp = 0, Ready = 1, InUse = 2, Off = 3, Trouble = 4 };

// Fine code of the page's case; each comes with exactly one label.
enum class LookKind : std::uint8_t {
    NotSetUp = 0,
    Ready = 1,
    InUse = 2,
    Off = 3,
    Unreachable = 4,
    NotRunning = 5,
};

// One viewer as the page shows it.
struct Who {
    std::string id;
    std::string name;
    std::string initial;
    std::uint64_t since = 0;
    friend bool operator==(const Who&, const Who&) = default;
};

// The status page for one answer of the service. A default Look is the
// not-running page without its explanation, where look() starts.
struct Look {
    std::string_view headline = "tonvira is not running";  // always a fixed text
    std::string_view label = "Not running";                // likewise
    std::string note;
    std::string detail;  // note, except that the Ready page names the panel address here
    std::string address;
    std::vector<Who> viewers;
    LookTone tone = LookTone::Trouble;
    LookKind kind = LookKind::NotRunning;
    std::optional<model::Command> offer;
    bool network_cause = false;
    friend bool operator==(const Look&, const Look&) = default;
};

// The page for what the info request yielded; pure and total. `waited` is the
// caller's count of seconds: for its first minute a link that is not yet
// connected still reads Ready, so that a reconnect does not look like trouble.
Look look(const client::Status& status, std::uint64_t waited);

// One viewer in words, as the status report says it: the name, then
// "someone is seeing and using this screen".
std::string viewer_line(const Who& who);

// The upper-case form of the first letter or digit of the name, "?" when it has none.
std::string initial_of(std::string_view name);

// The address without an http or https scheme and without trailing slashes;
// a view into `address`.
std::string_view host_of(std::string_view address);

// The text without control characters and bidirectional marks, embeddings,
// overrides and isolates, which could disguise or garble what is shown.
std::string shown_whole(std::string_view text);

// shown_whole of the text, then its first 64 characters.
std::string shown(std::string_view text);

std::string_view name_of(LookTone value);
std::string_view name_of(LookKind value);
std::ostream& operator<<(std::ostream& out, LookTone value);
std::ostream& operator<<(std::ostream& out, LookKind value);

}  // namespace tonvira::window
