#include "platform/linux/tray/dock.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/tray/display.hpp"
#include "platform/linux/tray/place.hpp"
#include "platform/linux/tray/report.hpp"

namespace tonvira::platform::tray {

namespace {

std::uint32_t epoll_events_of(short events) {
    std::uint32_t out = 0;
    if (events & POLLIN) out |= EPOLLIN;
    if (events & POLLPRI) out |= EPOLLPRI;
    if (events & POLLOUT) out |= EPOLLOUT;
    return out;
}

// GTK cannot go on without its display, nor can an icon that was in it.
void display_gone() {
    end("the display went away");
}

}  // namespace

std::unique_ptr<Dock> Dock::load(sd_event* event, Events events) {
    if (!event) return nullptr;
    // GTK opens the display on this thread and waits without end for a
    // server that never finishes the set-up: our own bounded connection asks
    // first, and a display that does not answer has no tray for us.
    if (!display_answers(display_patience)) return nullptr;
    const std::string directory = own_folder();
    if (directory.empty()) return nullptr;
    // The module is found from our own file, never from the environment; it
    // stays loaded, as GTK cannot be unloaded.
    void* module = ::dlopen((directory + TONVIRA_XEMBED_MODULE).c_str(),
                            RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) return nullptr;
    const auto entry =
        reinterpret_cast<const tonvira_dock_calls* (*)()>(::dlsym(module, dock_calls_name));
    const tonvira_dock_calls* calls = entry ? entry() : nullptr;
    if (!calls || !calls->start(display_gone)) return nullptr;
    std::unique_ptr<Dock> dock(new Dock(calls, std::move(events)));
    if (!dock->watch(event)) return nullptr;
    return dock;
}

Dock::~Dock() {
    hide();
}

bool Dock::docked() const {
    return icon_ && calls_->docked(icon_) != 0;
}

void Dock::show(const std::string& title) {
    if (icon_) return;
    tonvira_dock_events events{};
    events.data = this;
    events.chosen = [](void* data, std::uint64_t id) {
        auto& dock = *static_cast<Dock*>(data);
        if (dock.events_.chosen) dock.events_.chosen(id);
    };
    events.docked = [](void* data, int) {
        auto& dock = *static_cast<Dock*>(data);
        if (dock.events_.docked_changed) dock.events_.docked_changed();
    };
    events.menu_open = [](void* data, int open) {
        auto& dock = *static_cast<Dock*>(data);
        dock.menu_open_ = open != 0;
        if (!dock.menu_open_ && dock.shown_ != dock.newest_) {
            dock.shown_ = dock.newest_;
            dock.send_rows();
        }
    };
    icon_ = calls_->open(title.c_str(), events);
    if (!icon_) return;
    menu_open_ = false;
    shown_ = newest_;
    send_rows();
    send_pictures();
    calls_->set_tool_tip(icon_, tool_tip_.c_str());
}

void Dock::hide() {
    if (!icon_) return;
    calls_->close(std::exchange(icon_, nullptr));
    menu_open_ = false;
}

void Dock::set_menu(std::vector<Row> rows) {
    newest_ = std::move(rows);
    if (menu_open_ || newest_ == shown_) return;
    shown_ = newest_;
    send_rows();
}

void Dock::send_rows() {
    if (!icon_) return;
    std::vector<tonvira_dock_row> rows;
    rows.reserve(shown_.size());
    for (const Row& row : shown_)
        rows.push_back({row.label.c_str(), row.enabled ? 1 : 0, row.separator ? 1 : 0, row.id});
    calls_->set_rows(icon_, rows.data(), rows.size());
}

// The tray's pixmaps, ARGB in network order, become RGBA.
void Dock::set_pictures(const std::vector<Pixmap>& pixmaps) {
    std::vector<std::vector<std::uint8_t>> rgba;
    for (const Pixmap& pixmap : pixmaps) {
        std::vector<std::uint8_t> bytes(pixmap.argb.size());
        for (std::size_t at = 0; at + 3 < bytes.size(); at += 4) {
            bytes[at] = pixmap.argb[at + 1];
            bytes[at + 1] = pixmap.argb[at + 2];
            bytes[at + 2] = pixmap.argb[at + 3];
            bytes[at + 3] = pixmap.argb[at];
        }
        rgba.push_back(std::move(bytes));
    }
    if (rgba == rgba_) return;
    rgba_ = std::move(rgba);
    pictures_.clear();
    for (std::size_t at = 0; at < rgba_.size(); ++at) {
        pictures_.push_back({rgba_[at].data(), static_cast<std::uint32_t>(pixmaps[at].width),
                             static_cast<std::uint32_t>(pixmaps[at].height)});
    }
    send_pictures();
}

void Dock::send_pictures() {
    if (icon_) calls_->set_pictures(icon_, pictures_.data(), pictures_.size());
}

void Dock::set_tool_tip(std::string tip) {
    if (tip == tool_tip_) return;
    tool_tip_ = std::move(tip);
    if (icon_) calls_->set_tool_tip(icon_, tool_tip_.c_str());
}

// The timer is always on, so that its prepare callback runs before every wait.
bool Dock::watch(sd_event* event) {
    event_ = event;
    return sd_event_add_time(event, timer_.out(), CLOCK_MONOTONIC, UINT64_MAX, 1, on_time, this) >=
               0 &&
           sd_event_source_set_prepare(timer_.get(), on_prepare) >= 0 &&
           sd_event_source_set_enabled(timer_.get(), SD_EVENT_ON) >= 0;
}

// Asks the main context what it waits for, and makes the loop wait for the same.
int Dock::on_prepare(sd_event_source*, void* data) {
    auto& dock = *static_cast<Dock*>(data);
    int timeout_ms = -1;
    dock.fds_.resize(std::max<std::size_t>(dock.fds_.size(), 8));
    int count =
        dock.calls_->prepare(dock.fds_.data(), static_cast<int>(dock.fds_.size()), &timeout_ms);
    if (count > static_cast<int>(dock.fds_.size())) {
        dock.fds_.resize(static_cast<std::size_t>(count));
        count = dock.calls_->prepare(dock.fds_.data(), count, &timeout_ms);
    }
    dock.fds_.resize(static_cast<std::size_t>(std::max(count, 0)));

    // One source for each descriptor, with the events of every entry for it.
    std::vector<Watched> kept;
    for (const pollfd& each : dock.fds_) {
        std::uint32_t events = 0;
        for (const pollfd& same : dock.fds_)
            if (same.fd == each.fd) events |= epoll_events_of(same.events);
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const Watched& w) { return w.fd == each.fd; }))
            continue;
        const auto found = std::find_if(dock.watched_.begin(), dock.watched_.end(),
                                        [&](const Watched& w) { return w.fd == each.fd; });
        Watched watched{each.fd, {}};
        if (found != dock.watched_.end()) {
            watched.source = std::move(found->source);
            sd_event_source_set_io_events(watched.source.get(), events);
        } else if (sd_event_add_io(dock.event_, watched.source.out(), each.fd, events, on_ready,
                                   &dock) < 0) {
            continue;
        }
        kept.push_back(std::move(watched));
    }
    dock.watched_ = std::move(kept);

    std::uint64_t at = UINT64_MAX;
    if (timeout_ms >= 0) {
        std::uint64_t now = 0;
        sd_event_now(dock.event_, CLOCK_MONOTONIC, &now);
        at = now + static_cast<std::uint64_t>(timeout_ms) * 1000;
    }
    sd_event_source_set_time(dock.timer_.get(), at);
    return 0;
}

int Dock::on_ready(sd_event_source*, int, std::uint32_t, void* data) {
    static_cast<Dock*>(data)->serve();
    return 0;
}

int Dock::on_time(sd_event_source*, std::uint64_t, void* data) {
    static_cast<Dock*>(data)->serve();
    return 0;
}

// The loop serves one source at a time, so what every descriptor has ready
// is read again here before the context checks it.
void Dock::serve() {
    ::poll(fds_.data(), fds_.size(), 0);
    calls_->dispatch(fds_.data(), static_cast<int>(fds_.size()));
}

}  // namespace tonvira::platform::tray
