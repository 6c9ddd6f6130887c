#include "platform/linux/tray/panel_colours.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tonvira::platform::tray {

namespace {

bool signal(const Fd& fd) {
    const std::uint64_t one = 1;
    return ::write(fd.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

}  // namespace

DisplayTones::Said DisplayTones::read(Display& display) {
    const Display::Both both = display.both();
    Said said;
    if (both.settings) {
        for (const auto& [name, value] : *both.settings) {
            if (name == "Net/ThemeName") said.theme = theme::of_theme_name(value);
        }
    }
    if (const auto& colour = both.tray_foreground) {
        said.tray =
            theme::of_text_colour(colour->red / 257.0, colour->green / 257.0, colour->blue / 257.0);
    }
    return said;
}

void DisplayTones::follow(sd_event* event) {
    display_ = Display::open(display_patience);
    if (!display_) return;
    said_ = latest_ = read(*display_);
    news_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (news_.get() < 0 || stop_.get() < 0 ||
        sd_event_add_io(event, source_.out(), news_.get(), EPOLLIN, on_news, this) < 0) {
        display_.reset();
        return;
    }
    reader_ = std::thread([this] { watch(); });
}

DisplayTones::~DisplayTones() {
    if (!reader_.joinable()) return;
    // A read under way ends by its deadline.
    signal(stop_);
    reader_.join();
}

// The reader's thread: the display and the stop signal alone, until the
// display goes or the reader is told to end; the shades last read stay.
void DisplayTones::watch() {
    pollfd ready[] = {{display_->fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    while (!display_->broken()) {
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
        if (ready[1].revents != 0) return;
        if (!display_->changed()) continue;
        const Said said = read(*display_);
        bool news = false;
        {
            const std::lock_guard lock(latest_lock_);
            news = !(said == latest_);
            latest_ = said;
        }
        if (news) signal(news_);
    }
}

int DisplayTones::on_news(sd_event_source*, int fd, std::uint32_t, void* data) {
    auto& self = *static_cast<DisplayTones*>(data);
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0) return 0;
    Said said;
    {
        const std::lock_guard lock(self.latest_lock_);
        said = self.latest_;
    }
    if (said == self.said_) return 0;
    self.said_ = said;
    if (self.changed_) self.changed_();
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
