// Owners for the reference-counted handles of sd-bus and sd-event, so that
// every connection, slot, message, loop and event source is let go exactly
// once, whichever way its owner goes.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <utility>

namespace tonvira::platform::sd {

template <class T, T* (*unref)(T*)>
class Handle {
  public:
    Handle() = default;
    explicit Handle(T* handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    T* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Where a libsystemd function that makes a handle puts it; the old one goes first.
    T** out() {
        reset();
        return &handle_;
    }
    void reset() {
        if (handle_) unref(std::exchange(handle_, nullptr));
    }

  private:
    T* handle_ = nullptr;
};

// Closing rather than only unreferencing: a message that still refers to the
// connection must not keep its names and objects on the bus.
using Bus = Handle<sd_bus, sd_bus_close_unref>;
using Slot = Handle<sd_bus_slot, sd_bus_slot_unref>;
using Message = Handle<sd_bus_message, sd_bus_message_unref>;
using Event = Handle<sd_event, sd_event_unref>;
using Source = Handle<sd_event_source, sd_event_source_unref>;

}  // namespace tonvira::platform::sd
