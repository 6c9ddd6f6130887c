// The item's own object on the bus (org.kde.StatusNotifierItem at
// /StatusNotifierItem): the properties a host reads, the methods it calls
// and the signals that tell it of a change. Hosts fetch the whole item again
// for each change they are told of, so they are told only of real changes,
// and the picture is in it once: by name where the host draws names and the
// icon is installed, else as the few pixmaps hosts take; again as the
// attention picture only while attention is asked, as some hosts then draw
// that alone.
//
// Main thread only, like the items.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/tray/pixmaps.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::tray {

inline constexpr const char* item_path = "/StatusNotifierItem";
inline constexpr const char* item_interface = "org.kde.StatusNotifierItem";

class StatusNotifier {
  public:
    // Known to hosts by `title` (its id and title); the picture is named to
    // hosts only where `names_recoloured`: where they draw named symbolic
    // icons in the panel's own colour. `installed` tells whether the icon of
    // a name is in the desktop's themes; it is asked once for each name.
    StatusNotifier(std::string title, bool names_recoloured,
                   std::function<bool(const std::string&)> installed)
        : title_(std::move(title)),
          names_recoloured_(names_recoloured),
          installed_(std::move(installed)) {}
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Puts the object on `bus`; false when it cannot.
    bool publish(sd_bus* bus);

    // Takes a new picture, of which a glyph is a shape in its alpha alone
    // drawn in the panel's colour, with its name in the icon themes, if any.
    // Gives whether it differs from the last; hosts are not told yet.
    bool set_picture(Picture picture, bool glyph, std::string icon_name);
    // The panel's shade, as far as it is known, which a glyph follows; hosts
    // are not told yet.
    void set_tone(theme::Tone tone) { tone_ = tone; }
    // Tells hosts that the picture changed.
    void tell_icon();
    // Each tells hosts of a change, and gives whether there was one.
    bool set_tool_tip(std::string tip);
    bool set_attention(bool attention);

    const std::string& tool_tip() const { return tool_tip_; }
    // The picture at every size drawn, for a dock in this process.
    const std::vector<Pixmap>& pixmaps() { return pixmaps_.of(picture_, glyph_, tone_); }
    // The pixmaps hosts are given now: none while they draw the name.
    const std::vector<Pixmap>& offered();

  private:
    static const sd_bus_vtable vtable[];
    static int get_text(sd_bus*, const char*, const char*, const char* property,
                        sd_bus_message* reply, void* data, sd_bus_error*);
    static int get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* data, sd_bus_error*);
    static int get_attention_icon(sd_bus*, const char*, const char*, const char*,
                                  sd_bus_message* reply, void* data, sd_bus_error*);
    static int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* data, sd_bus_error*);

    std::string title_;
    bool names_recoloured_;
    std::function<bool(const std::string&)> installed_;
    std::vector<std::pair<std::string, bool>> names_installed_;  // each name asked about
    sd_bus* bus_ = nullptr;
    sd::Slot object_;
    Picture picture_;
    bool glyph_ = false;
    std::string icon_name_;
    bool name_drawn_ = false;  // whether hosts are given the name, and no pixmaps
    std::string tool_tip_;
    bool attention_ = false;
    theme::Tone tone_ = theme::Tone::Unknown;
    Pixmaps pixmaps_;
};

}  // namespace tonvira::platform::tray
