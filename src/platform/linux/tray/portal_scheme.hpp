// The desktop's colour scheme from the settings portal
// (org.freedesktop.portal.Settings): asked once, with the older Read where
// the portal lacks ReadOne, and followed through its SettingChanged signal,
// heard only from the portal's owner.
//
// Main thread only, like the items.
#pragma once

#include <functional>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"

namespace tonvira::platform::tray {

class PortalScheme {
  public:
    // Called when the tone changes or the first answer is in.
    explicit PortalScheme(std::function<void()> changed) : changed_(std::move(changed)) {}
    PortalScheme(const PortalScheme&) = delete;
    PortalScheme& operator=(const PortalScheme&) = delete;

    // Asks the portal on `bus` and follows it from now on; false when the
    // bus takes none of it.
    bool follow(sd_bus* bus);

    // Whether the portal answered, failed or is not there.
    bool known() const { return known_; }
    // Dark or light when the scheme asks for one; unknown for no preference.
    theme::Tone tone() const { return tone_; }

  private:
    void read();
    void set(theme::Tone tone);
    static int on_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_setting_changed(sd_bus_message* signal, void* data, sd_bus_error*);

    std::function<void()> changed_;
    sd_bus* bus_ = nullptr;
    NameOwner owner_;
    sd::Slot match_;
    sd::Slot call_;
    bool tried_read_ = false;  // the portal lacked ReadOne and was asked with Read
    bool known_ = false;
    theme::Tone tone_ = theme::Tone::Unknown;
};

}  // namespace tonvira::platform::tray
