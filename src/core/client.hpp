// The service client: where the socket is, one request and its answer line,
// and the decoding of that line into values. Every failure is a value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model.hpp"

namespace tonvira::client {

// The three requests, without their newline.
inline constexpr std::string_view info_request = R"({"t":"info"})";
inline constexpr std::string_view state_request = R"({"t":"state"})";
inline constexpr std::string_view pause_request = R"({"t":"switch","action":"pause"})";
inline constexpr std::string_view off_request = R"({"t":"switch","action":"off"})";
inline constexpr std::string_view on_request = R"({"t":"switch","action":"on"})";

// At most this many bytes are taken from the socket for one answer.
inline constexpr std::size_t answer_budget = 4096;

// No single connect, write or read waits longer than this, and a whole
// exchange ends within the longer limit, so a service that stalls or
// trickles cannot hold its caller.
inline constexpr std::chrono::milliseconds operation_limit{1500};
inline constexpr std::chrono::milliseconds exchange_limit{3000};

using Deadline = std::chrono::steady_clock::time_point;

// A failed request. Callers treat every cause alike, so it carries none.
struct Error {
    friend bool operator==(const Error&, const Error&) = default;
};

struct Session {
    std::string id;
    std::string viewer;
    std::uint64_t since = 0;
    friend bool operator==(const Session&, const Session&) = default;
};

// An info answer. Fields bear the names of the members they come from.
struct Info {
    model::SwitchState state = model::SwitchState::On;
    bool linked = false;
    std::string link;
    std::string cause;
    std::string device;
    std::string server;
    bool server_default = false;
    std::string account;
    std::string workspace;
    std::vector<std::string> addresses;
    std::string public_address;
    std::vector<Session> sessions;
    std::string version;
    std::optional<std::string> proxy;
    friend bool operator==(const Info&, const Info&) = default;
};

struct State {
    model::Snapshot snapshot;  // its reach is always Up
    friend bool operator==(const State&, const State&) = default;
};

struct Refused {
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
};

using Answer = std::variant<State, Info, Refused>;

// What one request ends in: an answer, or a failure.
using Outcome = std::variant<Answer, Error>;

// What the info request yields: the record exactly when reach is Up.
struct Status {
    std::optional<Info> info;
    model::Reach reach = model::Reach::Down;
};

// TONVIRA_MENU_SOCKET when it is set at all (even empty), else the default path.
std::string socket_path();

// The deadline of an exchange that starts now.
inline Deadline exchange_deadline() {
    return Deadline::clock::now() + exchange_limit;
}

// One exchange on a fresh connection: `line` and a newline out, one line back,
// failing as a time-out once `deadline` has passed.
Outcome request(std::string_view path, std::string_view line,
                Deadline deadline = exchange_deadline());

// Reads and decodes one answer from a connected socket, taking at most
// answer_budget bytes, by `deadline`.
Outcome read_answer(int fd, Deadline deadline = exchange_deadline());

// Decodes an answer line whose trailing whitespace is already gone; every byte
// of it counts, a NUL too.
Outcome parse(std::string_view text);

// The reach that a refusal reason stands for.
model::Reach reach_of(std::string_view reason);

// The snapshot that the outcome of a state request stands for.
model::Snapshot snapshot_of(const Outcome& outcome);

// The two questions the program asks; neither has a failure outcome.
Status info(std::string_view path);
model::Snapshot state(std::string_view path);

}  // namespace tonvira::client
