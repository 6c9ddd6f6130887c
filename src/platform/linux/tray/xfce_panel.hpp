// Xfce's panel dark mode, from Xfce's settings (org.xfce.Xfconf): its panel
// has a dark mode of its own, whatever the theme's name. Asked only on Xfce,
// where the settings are the panel's, and never started for us.
//
// Main thread only, like the items.
#pragma once

#include <functional>

#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"

namespace tonvira::platform::tray {

class XfcePanel {
  public:
    // Called when an answer is in.
    explicit XfcePanel(std::function<void()> changed) : changed_(std::move(changed)) {}
    XfcePanel(const XfcePanel&) = delete;
    XfcePanel& operator=(const XfcePanel&) = delete;

    // Asks Xfce's settings on `bus` and follows their changes.
    void follow(sd_bus* bus);

    // Whether the settings answered, failed or are not there, since last asked.
    bool known() const { return known_; }
    // Dark in dark mode; unknown otherwise, which leaves the shade to the theme.
    theme::Tone tone() const { return tone_; }

  private:
    void read();
    static int on_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_changed(sd_bus_message* signal, void* data, sd_bus_error*);

    std::function<void()> changed_;
    sd_bus* bus_ = nullptr;
    sd::Slot match_;
    sd::Slot call_;
    bool known_ = true;
    theme::Tone tone_ = theme::Tone::Unknown;
};

}  // namespace tonvira::platform::tray
