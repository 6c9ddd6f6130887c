#include "platform/linux/tray/panel_colours.hpp"

#include <sys/epoll.h>

#include <chrono>

namespace tonvira::platform::tray {

void DisplayTones::follow(sd_event* event) {
    display_ = Display::open(display_patience);
    if (!display_) return;
    read();
    // The bus comes first: a display that keeps talking, each change a read
    // of its own, must not hold back the hosts' calls past their time-outs.
    if (sd_event_add_io(event, source_.out(), display_->fd(), EPOLLIN, on_display, this) < 0 ||
        sd_event_source_set_priority(source_.get(), SD_EVENT_PRIORITY_IDLE) < 0)
        display_.reset();
}

void DisplayTones::read() {
    const Display::Both said = display_->both();
    theme_ = theme::Tone::Unknown;
    if (said.settings) {
        for (const auto& [name, value] : *said.settings) {
            if (name == "Net/ThemeName") theme_ = theme::of_theme_name(value);
        }
    }
    tray_ = theme::Tone::Unknown;
    if (const auto& colour = said.tray_foreground) {
        tray_ =
            theme::of_text_colour(colour->red / 257.0, colour->green / 257.0, colour->blue / 257.0);
    }
    if (changed_) changed_();
}

int DisplayTones::on_display(sd_event_source* source, int, std::uint32_t, void* data) {
    auto& self = *static_cast<DisplayTones*>(data);
    if (self.display_->changed()) self.read();
    // A display that went says nothing more; the shade last read stays.
    if (self.display_->broken()) sd_event_source_set_enabled(source, SD_EVENT_OFF);
    return 0;
}

PanelColours::PanelColours(const Desktop& desktop, Events events)
    : events_(std::move(events)),
      desktop_(desktop),
      portal_([this] { on_answer(); }),
      xfce_([this] { on_answer(); }),
      display_([this] { update(); }) {}

bool PanelColours::follow(sd_bus* bus, sd_event* event) {
    display_.follow(event);
    if (desktop_.xfce) xfce_.follow(bus);
    read_files();
    update();
    return portal_.follow(bus);
}

void PanelColours::read_files() {
    if (!desktop_.kde && !desktop_.lxqt) return;
    const theme::Places places = theme::places_from_environment();
    if (desktop_.kde) kde_ = theme::of_kde(places);
    if (desktop_.lxqt) lxqt_ = theme::of_lxqt(places);
}

void PanelColours::read_files_again() {
    read_files();
    update();
}

void PanelColours::on_answer() {
    update();
    if (known() && events_.known) events_.known();
}

void PanelColours::update() {
    theme::Tone tone = portal_.tone();
    if (tone == theme::Tone::Unknown) tone = xfce_.tone();
    if (tone == theme::Tone::Unknown) tone = display_.theme_tone();
    if (tone == theme::Tone::Unknown) tone = kde_;
    if (tone == theme::Tone::Unknown) tone = lxqt_;
    if (tone == theme::Tone::Unknown) tone = display_.tray_tone();
    if (tone == tone_) return;
    tone_ = tone;
    if (events_.shade_changed) events_.shade_changed();
}

}  // namespace tonvira::platform::tray
