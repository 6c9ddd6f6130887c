// The dock: a GTK status icon in the display's XEmbed tray, its picture, tool
// tip and popup menu. GTK embeds it, follows the tray's icon size, visual and
// transparency, docks again when the tray restarts, and draws and drives the
// menu (fonts, keys, grabs, placement on any monitor).
//
// GTK is one per process, and so is the loop state here: the main context's
// cycle that the owner's loop drives, and whether GTK could be opened.
#include "platform/linux/xembed/dock.hpp"

// The status icon is the only way GTK 3 offers into these trays; it is
// deprecated for desktops that have none of them, which is not ours to use.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The main context's cycle between the owner's `prepare` and `dispatch`.
struct Cycle {
    gint priority = 0;
    std::vector<GPollFD> fds;
    bool prepared = false;
};
Cycle cycle;
// Whether GTK opened the display: gtk_init_check says so only once.
int started = -1;
// What ends the process once the display is gone; set once, at the start.
void (*display_gone)() = nullptr;

struct Picture {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

}  // namespace

struct tonvira_dock {
    tonvira_dock_events events{};
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;  // sunk, so the dock holds its one reference
    std::vector<std::pair<GtkWidget*, std::uint64_t>> items;
    std::vector<Picture> pictures;
    int size = 0;  // the tray's icon size, 0 until it tells
    bool docked = false;
    bool menu_open = false;
    guint closing = 0;  // the idle source that tells of the menu's closing
};

namespace {

void show_picture(tonvira_dock& dock) {
    if (dock.pictures.empty()) {
        gtk_status_icon_set_from_pixbuf(dock.icon, nullptr);
        return;
    }
    const int size = dock.size > 0 ? dock.size : dock.pictures.front().width;
    // The nearest size, the larger of two as near: shrinking loses less.
    const auto distance = [size](const Picture& picture) {
        return std::abs(std::max(picture.width, picture.height) - size) * 2 -
               (std::max(picture.width, picture.height) > size ? 1 : 0);
    };
    const Picture& nearest = *std::min_element(
        dock.pictures.begin(), dock.pictures.end(),
        [&](const Picture& a, const Picture& b) { return distance(a) < distance(b); });
    GBytes* bytes = g_bytes_new(nearest.rgba.data(), nearest.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, nearest.width,
                                                  nearest.height, nearest.width * 4);
    g_bytes_unref(bytes);
    if (dock.size > 0 && std::max(nearest.width, nearest.height) != size) {
        const double scale = static_cast<double>(size) / std::max(nearest.width, nearest.height);
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(
            pixbuf, std::max(1, static_cast<int>(nearest.width * scale + 0.5)),
            std::max(1, static_cast<int>(nearest.height * scale + 0.5)), GDK_INTERP_HYPER);
        g_object_unref(pixbuf);
        pixbuf = scaled;
    }
    gtk_status_icon_set_from_pixbuf(dock.icon, pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
}

// GTK draws a status icon's picture at the theme's icon size nearest the
// tray's, shrinking a larger one with a filter of its own; so the picture is
// made at that size here, from the nearest of ours.
int drawn_size(int size) {
    int nearest = size;
    int distance = G_MAXINT;
    for (int each = GTK_ICON_SIZE_MENU; each <= GTK_ICON_SIZE_DIALOG; ++each) {
        int width = 0;
        int height = 0;
        if (!gtk_icon_size_lookup(static_cast<GtkIconSize>(each), &width, &height)) continue;
        const int d = std::max(std::abs(size - width), std::abs(size - height));
        if (d < distance) {
            distance = d;
            nearest = std::max(width, height);
        }
    }
    return nearest;
}

gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer data) {
    auto& dock = *static_cast<tonvira_dock*>(data);
    dock.size = drawn_size(size);
    show_picture(dock);
    return TRUE;
}

void on_embedded(GObject*, GParamSpec*, gpointer data) {
    auto& dock = *static_cast<tonvira_dock*>(data);
    const bool docked = gtk_status_icon_is_embedded(dock.icon);
    if (docked == dock.docked) return;
    dock.docked = docked;
    if (dock.events.docked) dock.events.docked(dock.events.data, docked ? 1 : 0);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto& dock = *static_cast<tonvira_dock*>(data);
    for (const auto& [widget, id] : dock.items) {
        if (widget == GTK_WIDGET(item) && dock.events.chosen)
            dock.events.chosen(dock.events.data, id);
    }
}

// GTK closes the menu before it activates the chosen item, so that the owner
// hears of the choice first, the closing is told from the loop afterwards.
gboolean told_closed(gpointer data) {
    auto& dock = *static_cast<tonvira_dock*>(data);
    dock.closing = 0;
    if (dock.menu_open) {
        dock.menu_open = false;
        if (dock.events.menu_open) dock.events.menu_open(dock.events.data, 0);
    }
    return G_SOURCE_REMOVE;
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) {
    auto& dock = *static_cast<tonvira_dock*>(data);
    if (dock.closing == 0) dock.closing = g_idle_add(told_closed, data);
}

void popup(tonvira_dock& dock, guint button, guint32 time) {
    if (!dock.menu) return;
    gtk_menu_popup(GTK_MENU(dock.menu), nullptr, nullptr, gtk_status_icon_position_menu, dock.icon,
                   button, time);
    if (!gtk_widget_get_visible(dock.menu) || dock.menu_open) return;
    dock.menu_open = true;
    if (dock.events.menu_open) dock.events.menu_open(dock.events.data, 1);
}

// A click of either button opens the menu: the icon has no other action.
void on_activate(GtkStatusIcon*, gpointer data) {
    guint button = 1;
    if (GdkEvent* event = gtk_get_current_event()) {
        gdk_event_get_button(event, &button);
        gdk_event_free(event);
    }
    popup(*static_cast<tonvira_dock*>(data), button, gtk_get_current_event_time());
}

void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data) {
    popup(*static_cast<tonvira_dock*>(data), button, time);
}

void drop_menu(tonvira_dock& dock) {
    if (!dock.menu) return;
    gtk_widget_destroy(dock.menu);
    g_object_unref(dock.menu);
    dock.menu = nullptr;
    dock.items.clear();
}

// Nothing is logged: GTK's own warnings would be the program's only lines
// that no one chose.
GLogWriterOutput quiet(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

// Xlib's word that the connection is lost, which GDK answers by ending the
// process with a message that the quiet log writer swallows; the owner ends
// it instead, with its own line and its notice taken back. Xlib ends the
// process should this return, which it does not.
int on_display_lost(Display*) {
    display_gone();
    return 0;
}

int dock_start(void (*gone)()) {
    if (started < 0) {
        g_log_set_writer_func(quiet, nullptr, nullptr);
        // The program's locale is its own; GTK would set it from the environment.
        gtk_disable_setlocale();
        // Only an X display has these trays, also where Wayland is the default.
        gdk_set_allowed_backends("x11");
        started = gtk_init_check(nullptr, nullptr) ? 1 : 0;
        if (started) {
            g_main_context_acquire(g_main_context_default());
            display_gone = gone;
            // After GDK's own, which opening the display set.
            if (display_gone) XSetIOErrorHandler(on_display_lost);
        }
    }
    return started;
}

tonvira_dock* dock_open(const char* title, tonvira_dock_events events) {
    if (started != 1) return nullptr;
    auto* dock = new tonvira_dock;
    dock->events = events;
    dock->icon = gtk_status_icon_new();
    if (title) {
        gtk_status_icon_set_title(dock->icon, title);
        gtk_status_icon_set_name(dock->icon, title);
    }
    g_signal_connect(dock->icon, "size-changed", G_CALLBACK(on_size_changed), dock);
    g_signal_connect(dock->icon, "notify::embedded", G_CALLBACK(on_embedded), dock);
    g_signal_connect(dock->icon, "activate", G_CALLBACK(on_activate), dock);
    g_signal_connect(dock->icon, "popup-menu", G_CALLBACK(on_popup_menu), dock);
    return dock;
}

void dock_close(tonvira_dock* dock) {
    if (!dock) return;
    if (dock->closing != 0) g_source_remove(dock->closing);
    drop_menu(*dock);
    g_signal_handlers_disconnect_by_data(dock->icon, dock);
    // Out of the tray at once, whoever else still holds the icon.
    gtk_status_icon_set_visible(dock->icon, FALSE);
    g_object_unref(dock->icon);
    delete dock;
}

int dock_docked(tonvira_dock* dock) {
    return dock && dock->docked ? 1 : 0;
}

void dock_set_rows(tonvira_dock* dock, const tonvira_dock_row* rows, size_t count) {
    if (!dock) return;
    drop_menu(*dock);
    GtkWidget* menu = gtk_menu_new();
    dock->menu = GTK_WIDGET(g_object_ref_sink(menu));
    for (size_t at = 0; at < count; ++at) {
        const tonvira_dock_row& row = rows[at];
        GtkWidget* item = row.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(row.label ? row.label : "");
        if (!row.separator) {
            gtk_widget_set_sensitive(item, row.enabled != 0);
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), dock);
            dock->items.emplace_back(item, row.id);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), dock);
}

void dock_set_pictures(tonvira_dock* dock, const tonvira_dock_picture* pictures, size_t count) {
    if (!dock) return;
    dock->pictures.clear();
    for (size_t at = 0; at < count; ++at) {
        const tonvira_dock_picture& each = pictures[at];
        const std::size_t bytes = std::size_t{each.width} * each.height * 4;
        if (!each.rgba || bytes == 0 || each.width > 4096 || each.height > 4096) continue;
        dock->pictures.push_back({std::vector<std::uint8_t>(each.rgba, each.rgba + bytes),
                                  static_cast<int>(each.width), static_cast<int>(each.height)});
    }
    show_picture(*dock);
}

void dock_set_tool_tip(tonvira_dock* dock, const char* tip) {
    if (!dock) return;
    if (tip && *tip) {
        gtk_status_icon_set_tooltip_text(dock->icon, tip);
    } else {
        gtk_status_icon_set_has_tooltip(dock->icon, FALSE);
    }
}

int dock_prepare(pollfd* fds, int capacity, int* timeout_ms) {
    GMainContext* context = g_main_context_default();
    g_main_context_prepare(context, &cycle.priority);
    if (cycle.fds.empty()) cycle.fds.resize(8);
    gint wait = -1;
    gint count = 0;
    for (;;) {
        count = g_main_context_query(context, cycle.priority, &wait, cycle.fds.data(),
                                     static_cast<gint>(cycle.fds.size()));
        if (count <= static_cast<gint>(cycle.fds.size())) break;
        cycle.fds.resize(static_cast<std::size_t>(count));
    }
    cycle.fds.resize(static_cast<std::size_t>(count));
    cycle.prepared = true;
    for (gint at = 0; at < count && at < capacity; ++at) {
        fds[at].fd = cycle.fds[static_cast<std::size_t>(at)].fd;
        fds[at].events = static_cast<short>(cycle.fds[static_cast<std::size_t>(at)].events);
        fds[at].revents = 0;
    }
    if (timeout_ms) *timeout_ms = wait;
    return count;
}

void dock_dispatch(const pollfd* fds, int count) {
    if (!cycle.prepared || count != static_cast<int>(cycle.fds.size())) return;
    cycle.prepared = false;
    for (int at = 0; at < count; ++at)
        cycle.fds[static_cast<std::size_t>(at)].revents = static_cast<gushort>(fds[at].revents);
    GMainContext* context = g_main_context_default();
    if (g_main_context_check(context, cycle.priority, cycle.fds.data(), count))
        g_main_context_dispatch(context);
}

const tonvira_dock_calls calls = {
    dock_start,        dock_open,         dock_close,   dock_docked,   dock_set_rows,
    dock_set_pictures, dock_set_tool_tip, dock_prepare, dock_dispatch,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tonvira_dock_calls* tonvira_dock_calls_v2(
    void) {
    return &calls;
}
