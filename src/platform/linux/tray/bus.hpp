// What every part of the tray needs of the session bus: the names and paths
// it speaks to, calls that wait a bounded time, and a follower of a name's
// owner, which is how each part tells the peer it trusts from anyone else.
//
// Main thread only, like the items.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/test_time.hpp"

namespace tonvira::platform::tray {

inline constexpr const char* bus_name = "org.freedesktop.DBus";
inline constexpr const char* bus_path = "/org/freedesktop/DBus";

// How long the main thread waits for the bus when it must: a live bus answers
// in milliseconds, and a stuck one must not freeze the program.
inline const std::uint64_t answer_usec = static_cast<std::uint64_t>(
    std::chrono::microseconds(test_time("TONVIRA_TEST_ANSWER_MS", std::chrono::seconds(2)))
        .count());

sd::Message method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member);

// Sends a method call and waits for its answer as serve_until does, for at
// most `usec` whatever the bus does, including never finishing the
// handshake. Null on failure or an error answer.
sd::Message call_within(sd_bus* bus, sd_bus_message* call, std::uint64_t usec);

// Serves nothing but this connection until `done` holds or the peers have
// had `usec`, whichever comes first. Time in which this process was held up
// inside a wait (stopped, or starved on a loaded machine) is not the peers'
// silence and does not count, up to a bound; an answer that came meanwhile is
// taken, and so is one that needs another exchange once the process runs
// again (a connection's handshake, say). False when the connection failed.
bool serve_until(sd_bus* bus, std::uint64_t usec, const std::function<bool()>& done);

// Asks the bus for a well-known name, waiting as call_within does; without
// `queue` it is had at once or not at all. Gives the bus's answer, name_had,
// name_queued or name_taken among others, or nothing without one.
inline constexpr std::uint32_t name_had = 1;
inline constexpr std::uint32_t name_queued = 2;
inline constexpr std::uint32_t name_taken = 3;
std::optional<std::uint32_t> request_name(sd_bus* bus, const char* name, bool queue = false);

// Whether a message comes from the bus itself, which no peer can pretend to
// be: the bus puts the sender's name in every message.
bool from_bus(sd_bus_message* message);

// Who owns a name on the bus, from the bus's own word: its answer when asked
// and its NameOwnerChanged signals, which come in the order the bus sent them,
// so the last one holds.
class NameOwner {
  public:
    // Called with the new owner (empty when the name has none) whenever the
    // bus says the name changed hands.
    using Changed = std::function<void(const std::string& owner)>;

    NameOwner() = default;
    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

    // Follows `name` on `bus` from now on, asking for its owner first when
    // `ask`. False when the bus takes neither.
    bool follow(sd_bus* bus, std::string name, Changed changed, bool ask = true);
    // Follows nothing any more.
    void stop();

    // The owner's unique name; empty while the name has none or it is not known.
    const std::string& owner() const { return owner_; }
    // Whether a message comes from the owner.
    bool sent(sd_bus_message* message) const;

  private:
    static int on_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_changed(sd_bus_message* signal, void* data, sd_bus_error*);

    std::string name_;
    std::string owner_;
    Changed changed_;
    sd::Slot match_;
    sd::Slot call_;
};

}  // namespace tonvira::platform::tray
