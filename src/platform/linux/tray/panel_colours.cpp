#include "platform/linux/tray/panel_colours.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tonvira::platform::tray {

namespace {

theme::Tone tone_of(Display& display) {
    if (const auto settings = display.settings()) {
        for (const auto& [name, value] : *settings)
            if (name == "Net/ThemeName") return theme::of_theme_name(value);
    }
    return theme::Tone::Unknown;
}

bool signal(const Fd& fd) {
    const std::uint64_t one = 1;
    return ::write(fd.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

}  // namespace

void XSettingsTheme::follow(sd_event* event) {
    display_ = Display::open(display_patience);
    if (!display_) return;
    tone_ = tone_of(*display_);
    latest_ = tone_;
    news_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (news_.get() < 0 || stop_.get() < 0 ||
        sd_event_add_io(event, source_.out(), news_.get(), EPOLLIN, on_news, this) < 0) {
        display_.reset();
        return;
    }
    reader_ = std::thread([this] { watch(); });
}

XSettingsTheme::~XSettingsTheme() {
    if (!reader_.joinable()) return;
    // A read under way ends by its deadline.
    signal(stop_);
    reader_.join();
}

// The reader's thread: the display and the stop signal alone, until the
// display goes or the reader is told to end.
void XSettingsTheme::watch() {
    pollfd ready[] = {{display_->fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    while (!display_->broken()) {
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
        if (ready[1].revents != 0) return;
        if (!display_->changed()) continue;
        const theme::Tone tone = tone_of(*display_);
        if (latest_.exchange(tone) != tone) signal(news_);
    }
}

int XSettingsTheme::on_news(sd_event_source*, int fd, std::uint32_t, void* data) {
    auto& self = *static_cast<XSettingsTheme*>(data);
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0) return 0;
    const theme::Tone tone = self.latest_.load();
    if (tone == self.tone_) return 0;
    self.tone_ = tone;
    if (self.changed_) self.changed_();
    return 0;
}

PanelColours::PanelColours(const Desktop& desktop, Events events)
    : events_(std::move(events)),
      desktop_(desktop),
      portal_([this] { on_answer(); }),
      xfce_([this] { on_answer(); }),
      xsettings_([this] { update(); }) {}

bool PanelColours::follow(sd_bus* bus, sd_event* event) {
    xsettings_.follow(event);
    if (desktop_.xfce) xfce_.follow(bus);
    if (desktop_.lxqt) lxqt_ = theme::of_lxqt(theme::places_from_environment());
    update();
    return portal_.follow(bus);
}

void PanelColours::read_files_again() {
    if (!desktop_.lxqt) return;
    lxqt_ = theme::of_lxqt(theme::places_from_environment());
    update();
}

void PanelColours::on_answer() {
    update();
    if (known() && events_.known) events_.known();
}

void PanelColours::update() {
    theme::Tone tone = portal_.tone();
    if (tone == theme::Tone::Unknown) tone = xfce_.tone();
    if (tone == theme::Tone::Unknown) tone = xsettings_.tone();
    if (tone == theme::Tone::Unknown) tone = lxqt_;
    const bool dark = tone == theme::Tone::Dark;
    if (dark == dark_) return;
    dark_ = dark;
    if (events_.shade_changed) events_.shade_changed();
}

}  // namespace tonvira::platform::tray
