// src/platform/linux/xembed/: the status item docked in a tray of the older
// kind, which embeds a window of ours (XEmbed, `_NET_SYSTEM_TRAY_S<screen>`),
// drawn and driven by GTK 3. It is a module of its own that the tray loads
// only when such a tray may be the session's only one, so that nothing else
// depends on GTK. It knows nothing of the program: this header is its whole
// interface, a C ABI of plain values (rows, RGBA pixels, a tool tip in; the
// id of a chosen row, and whether it sits in a tray, out; the display's end,
// which ends the process). It includes only itself, GTK, the Xlib that GTK
// is built on, and the C library.
//
// GTK is the process's: every call is made on the thread that runs the
// loop, which drives GTK's main context through `prepare` and `dispatch`
// (no thread of its own).
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct tonvira_dock tonvira_dock;

struct tonvira_dock_row {
    const char* label;  // UTF-8, shown as it is
    int enabled;
    int separator;
    uint64_t id;  // given back when the row is chosen
};

// One size of the picture: RGBA bytes in straight alpha, rows from the top.
struct tonvira_dock_picture {
    const uint8_t* rgba;
    uint32_t width;
    uint32_t height;
};

// What the dock tells its owner, from inside `dispatch`. None of them may
// close the dock.
struct tonvira_dock_events {
    void* data;
    void (*chosen)(void* data, uint64_t id);
    // The icon entered a tray (1) or left it (0).
    void (*docked)(void* data, int docked);
    // Its menu opened (1) or closed (0); closed comes after a chosen row's `chosen`.
    void (*menu_open)(void* data, int open);
};

struct tonvira_dock_calls {
    // Opens GTK on the X display that DISPLAY names, once for the process;
    // 0 when it cannot be opened. Should the connection to the display be
    // lost later, `display_gone` is called, from wherever GTK finds it out,
    // and must end the process: GTK cannot go on without its display.
    int (*start)(void (*display_gone)(void));
    // An icon with no picture, rows or tool tip, which docks into the tray
    // whenever one is there, now or later, and again after the tray restarts.
    // Null before a successful `start`.
    tonvira_dock* (*open)(const char* title, struct tonvira_dock_events events);
    void (*close)(tonvira_dock* dock);
    int (*docked)(tonvira_dock* dock);
    // A new menu; the rows are copied.
    void (*set_rows)(tonvira_dock* dock, const struct tonvira_dock_row* rows, size_t count);
    // The picture in one or more sizes, copied; the icon shows the size
    // nearest the tray's icon size, scaled to it when none fits.
    void (*set_pictures)(tonvira_dock* dock, const struct tonvira_dock_picture* pictures,
                         size_t count);
    void (*set_tool_tip)(tonvira_dock* dock, const char* tip);

    // GTK's main context, for the owner's loop. `prepare` fills up to
    // `capacity` descriptors to wait on and the longest wait in milliseconds
    // (-1 for none), and gives how many there are, which may exceed
    // `capacity` (call again with room for them). `dispatch` takes them back
    // with their revents and runs whatever is ready.
    int (*prepare)(struct pollfd* fds, int capacity, int* timeout_ms);
    void (*dispatch)(const struct pollfd* fds, int count);
};

// The module's one exported name.
const struct tonvira_dock_calls* tonvira_dock_calls_v2(void);
}

// The name the tray looks it up by.
inline constexpr const char* dock_calls_name = "tonvira_dock_calls_v2";
