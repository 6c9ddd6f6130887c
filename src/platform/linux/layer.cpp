// The AppKit-shaped classes of the Linux layer, registered before main, and
// the C functions the front end calls in place of the system frameworks'.
// Objects keep their state in memory, where tests read it back; a status item
// is also shown in the desktop's tray when a session bus can be reached (see
// tray.hpp). The main loop is an sd-event loop. Failures give nil, never an
// exception.
#include "platform/linux/layer.hpp"

#include <objc/message.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menu/objc.hpp"
#include "platform/linux/object.hpp"
#include "platform/linux/sd.hpp"
#include "platform/linux/tray.hpp"

namespace tonvira::platform {
namespace {

using objc::Owned;
using objc::sel;
using objc::send;
using Clock = std::chrono::steady_clock;

// The registered classes; Nil for any that could not be made.
struct Classes {
    Class object = Nil;
    Class string = Nil;
    Class data = Nil;
    Class image = Nil;
    Class menu = Nil;
    Class menu_item = Nil;
    Class status_bar = Nil;
    Class status_item = Nil;
    Class view = Nil;
    Class button = Nil;
    Class status_bar_button = Nil;
    Class application = Nil;
    Class timer = Nil;
    Class callback = Nil;  // runs a test's C++ code from a timer
};
Classes classes;

// The two process-wide instances; the layer holds one reference to each for
// the life of the process.
id system_bar = nil;
id shared_app = nil;

// A forced answer for the desktop session: 0 or 1, or -1 to look at the bus.
std::atomic<int> desktop_session{-1};

id make(Class cls) {
    return send(send(reinterpret_cast<id>(cls), sel("alloc")), sel("init"));
}

BOOL to_bool(bool value) {
    return value ? YES : NO;
}

// Strings.

struct StringBody : Body {
    std::string bytes;
};

// Well-formed UTF-8 only: no overlong forms, surrogates or code points past
// U+10FFFF.
bool valid_utf8(const unsigned char* text, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        const unsigned char lead = text[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t trail = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - at <= trail) return false;
        if (text[at + 1] < low || text[at + 1] > high) return false;
        for (std::size_t k = 2; k <= trail; ++k) {
            if ((text[at + k] & 0xC0) != 0x80) return false;
        }
        at += trail + 1;
    }
    return true;
}

id string_init(id self, SEL, const void* bytes, unsigned long length, unsigned long encoding) {
    const auto* text = static_cast<const unsigned char*>(bytes);
    if (encoding != objc::utf8_encoding || (!text && length > 0) || !valid_utf8(text, length)) {
        objc_release(self);
        return nil;
    }
    if (length > 0)
        body<StringBody>(self).bytes.assign(reinterpret_cast<const char*>(text), length);
    return self;
}

const char* string_utf8(id self, SEL) {
    return body<StringBody>(self).bytes.c_str();
}

unsigned long string_length(id self, SEL, unsigned long encoding) {
    return encoding == objc::utf8_encoding ? body<StringBody>(self).bytes.size() : 0;
}

// Data.

struct DataBody : Body {
    std::vector<std::uint8_t> bytes;
};

id data_init(id self, SEL, const void* bytes, unsigned long length) {
    if (!bytes && length > 0) {
        objc_release(self);
        return nil;
    }
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    if (length > 0) body<DataBody>(self).bytes.assign(from, from + length);
    return self;
}

const void* data_bytes(id self, SEL) {
    return body<DataBody>(self).bytes.data();
}

unsigned long data_length(id self, SEL) {
    return body<DataBody>(self).bytes.size();
}

// Images.

struct ImageBody : Body {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_template = false;
    objc::Size size{};
};

// A status picture is tiny; a forged header must not make us allocate
// gigabytes, so larger pictures are refused.
constexpr std::uint64_t largest_picture = std::uint64_t{1} << 26;

class PngReader {
  public:
    PngReader() { image_.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image_); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool decode(const std::vector<std::uint8_t>& file, ImageBody& into) {
        if (file.empty() || !png_image_begin_read_from_memory(&image_, file.data(), file.size()))
            return false;
        image_.format = PNG_FORMAT_RGBA;
        const std::uint64_t bytes = std::uint64_t{image_.width} * image_.height * 4;
        if (bytes == 0 || bytes > largest_picture) return false;
        std::vector<std::uint8_t> rgba(bytes);
        if (!png_image_finish_read(&image_, nullptr, rgba.data(), 0, nullptr)) return false;
        into.rgba = std::move(rgba);
        into.width = image_.width;
        into.height = image_.height;
        return true;
    }

  private:
    png_image image_{};
};

id image_init(id self, SEL, id data) {
    auto& image = body<ImageBody>(self);
    if (!is_kind(data, classes.data) || !PngReader().decode(body<DataBody>(data).bytes, image)) {
        objc_release(self);
        return nil;
    }
    // One pixel a point until told otherwise.
    image.size = {static_cast<double>(image.width), static_cast<double>(image.height)};
    return self;
}

void image_set_template(id self, SEL, BOOL value) {
    body<ImageBody>(self).is_template = value;
}

BOOL image_is_template(id self, SEL) {
    return to_bool(body<ImageBody>(self).is_template);
}

void image_set_size(id self, SEL, objc::Size size) {
    body<ImageBody>(self).size = size;
}

objc::Size image_size(id self, SEL) {
    return body<ImageBody>(self).size;
}

// Menus and their items.

struct ItemBody : Body {
    Owned title;
    Owned key_equivalent;
    SEL action = nullptr;
    id target = nil;  // a weak slot: AppKit does not keep targets alive
    long tag = 0;
    bool enabled = true;
    bool separator = false;
    id menu = nil;  // the menu that holds the item, which outlives its place there

    ~ItemBody() override { store_weak(&target, nil); }
};

struct MenuBody : Body {
    std::vector<Owned> items;
    bool autoenables = true;

    ~MenuBody() override {
        for (const auto& item : items) body<ItemBody>(item.get()).menu = nil;
    }
};

id item_init(id self, SEL, id title, SEL action, id key_equivalent) {
    if (!is_kind(title, classes.string) || !is_kind(key_equivalent, classes.string)) {
        objc_release(self);
        return nil;
    }
    auto& item = body<ItemBody>(self);
    item.title = Owned::retain(title);
    item.key_equivalent = Owned::retain(key_equivalent);
    item.action = action;
    return self;
}

id item_separator(id cls, SEL) {
    id item = make(reinterpret_cast<Class>(cls));
    if (!item) return nil;
    auto& separator = body<ItemBody>(item);
    separator.title = objc::string("");
    separator.key_equivalent = objc::string("");
    if (!separator.title || !separator.key_equivalent) {
        objc_release(item);
        return nil;
    }
    separator.separator = true;
    separator.enabled = false;
    return autorelease(item);
}

BOOL item_is_separator(id self, SEL) {
    return to_bool(body<ItemBody>(self).separator);
}

void item_set_target(id self, SEL, id target) {
    store_weak(&body<ItemBody>(self).target, target);
}

id item_target(id self, SEL) {
    return body<ItemBody>(self).target;
}

SEL item_action(id self, SEL) {
    return body<ItemBody>(self).action;
}

void item_set_tag(id self, SEL, long tag) {
    body<ItemBody>(self).tag = tag;
}

long item_tag(id self, SEL) {
    return body<ItemBody>(self).tag;
}

void item_set_enabled(id self, SEL, BOOL enabled) {
    body<ItemBody>(self).enabled = enabled;
}

BOOL item_is_enabled(id self, SEL) {
    return to_bool(body<ItemBody>(self).enabled);
}

id item_title(id self, SEL) {
    return body<ItemBody>(self).title.get();
}

id item_key_equivalent(id self, SEL) {
    return body<ItemBody>(self).key_equivalent.get();
}

void menu_set_autoenables(id self, SEL, BOOL value) {
    body<MenuBody>(self).autoenables = value;
}

BOOL menu_autoenables(id self, SEL) {
    return to_bool(body<MenuBody>(self).autoenables);
}

// An item belongs to one menu at most, as in AppKit.
void menu_add_item(id self, SEL, id item) {
    if (!is_kind(item, classes.menu_item)) return;
    auto& added = body<ItemBody>(item);
    if (added.menu) return;
    added.menu = self;
    body<MenuBody>(self).items.push_back(Owned::retain(item));
}

long menu_number_of_items(id self, SEL) {
    return static_cast<long>(body<MenuBody>(self).items.size());
}

id menu_item_at(id self, SEL, long index) {
    const auto& items = body<MenuBody>(self).items;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return nil;
    return items[static_cast<std::size_t>(index)].get();
}

// The status bar, its items and their buttons.

struct ViewBody : Body {
    Owned tool_tip;
    id status_item = nil;  // the status item whose button this is; it owns the view
};

struct ButtonBody : ViewBody {
    Owned image;
};

struct StatusItemBody : Body {
    id bar = nil;  // the bar that lists the item; it does not keep the item alive
    Owned button;
    Owned menu;
    double length = 0;
    std::unique_ptr<tray::Item> exported;  // while it is in the bar and a bus is there
};

struct BarBody : Body {
    std::vector<id> items;

    ~BarBody() override {
        for (id item : items) body<StatusItemBody>(item).bar = nil;
    }
};

void leave_bar(id item) {
    auto& status_item = body<StatusItemBody>(item);
    status_item.exported.reset();
    if (!status_item.bar) return;
    auto& items = body<BarBody>(status_item.bar).items;
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    status_item.bar = nil;
}

id bar_system(id, SEL) {
    return system_bar;
}

id bar_status_item(id self, SEL, double length) {
    id item = make(classes.status_item);
    if (!item) return nil;
    id button = make(classes.status_bar_button);
    if (!button) {
        objc_release(item);
        return nil;
    }
    auto& status_item = body<StatusItemBody>(item);
    status_item.button = Owned::adopt(button);
    body<ViewBody>(button).status_item = item;
    status_item.length = length;
    status_item.bar = self;
    body<BarBody>(self).items.push_back(item);
    if (sd_event* event = main_event()) status_item.exported = tray::Item::open(item, event);
    return autorelease(item);
}

void bar_remove_status_item(id self, SEL, id item) {
    if (is_kind(item, classes.status_item) && body<StatusItemBody>(item).bar == self)
        leave_bar(item);
}

void status_item_dealloc(id self, SEL op) {
    leave_bar(self);
    // Someone else may still hold the button.
    if (id button = body<StatusItemBody>(self).button.get())
        body<ViewBody>(button).status_item = nil;
    objc::send_super<void>(self, classes.object, op);
}

// The status item's export, if it has one, to tell of a change.
tray::Item* exported_of(id status_item) {
    return status_item ? body<StatusItemBody>(status_item).exported.get() : nullptr;
}

id status_item_button(id self, SEL) {
    return body<StatusItemBody>(self).button.get();
}

id status_item_menu(id self, SEL) {
    return body<StatusItemBody>(self).menu.get();
}

void status_item_set_menu(id self, SEL, id menu) {
    // Retained before the old one goes, in case they are the same.
    Owned replaced = Owned::retain(menu);
    std::swap(body<StatusItemBody>(self).menu, replaced);
    if (tray::Item* exported = exported_of(self))
        exported->menu_changed(is_kind(replaced.get(), classes.menu)
                                   ? static_cast<long>(body<MenuBody>(replaced.get()).items.size())
                                   : 0);
}

double status_item_length(id self, SEL) {
    return body<StatusItemBody>(self).length;
}

id view_tool_tip(id self, SEL) {
    return body<ViewBody>(self).tool_tip.get();
}

void view_set_tool_tip(id self, SEL, id text) {
    Owned replaced = Owned::retain(text);
    std::swap(body<ViewBody>(self).tool_tip, replaced);
    if (tray::Item* exported = exported_of(body<ViewBody>(self).status_item))
        exported->tool_tip_changed();
}

id button_image(id self, SEL) {
    return body<ButtonBody>(self).image.get();
}

void button_set_image(id self, SEL, id image) {
    Owned replaced = Owned::retain(image);
    std::swap(body<ButtonBody>(self).image, replaced);
    if (tray::Item* exported = exported_of(body<ViewBody>(self).status_item))
        exported->icon_changed();
}

// The main loop and its timers.

struct TimerBody : Body {
    Clock::duration interval{};
    Clock::time_point next{};
    Owned target;
    SEL selector = nullptr;
    Owned user_info;
    bool repeats = false;
    bool valid = false;
    sd::Source source;  // the loop's time source, while the timer is valid
};

// The main thread's loop: its sd-event loop, the valid timers, each retained,
// and whether -stop: was sent. Never destroyed, as timers may outlive static
// destruction.
struct MainLoop {
    sd::Event event;
    std::vector<Owned> timers;
    bool stop = false;
};

MainLoop& main_loop() {
    static auto* loop = [] {
        auto* made = new MainLoop;
        sd_event_new(made->event.out());
        return made;
    }();
    return *loop;
}

// The steady clock is the monotonic clock, which sd-event counts in
// microseconds; rounding up never fires a timer early.
std::uint64_t usec_of(Clock::time_point at) {
    return static_cast<std::uint64_t>(
        std::chrono::ceil<std::chrono::microseconds>(at.time_since_epoch()).count());
}

// sd-event's default lets a timer slip by a quarter second to save wake-ups.
constexpr std::uint64_t accuracy_usec = 1;

// AppKit's rule: a non-positive interval means a tenth of a millisecond. The
// longest is capped so that fire times cannot overflow.
Clock::duration interval_of(double seconds) {
    constexpr double shortest = 0.0001;
    constexpr double longest = 1e9;
    if (!(seconds > shortest)) seconds = shortest;
    seconds = std::min(seconds, longest);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void fire(id timer) {
    const Owned held = Owned::retain(timer);
    auto& fired = body<TimerBody>(timer);
    const Owned target = Owned::retain(fired.target.get());
    const auto scheduled = fired.next;
    {
        objc::AutoreleasePool pool;
        send<void, id>(target.get(), fired.selector, timer);
    }
    if (!fired.valid) return;
    if (!fired.repeats) {
        send<void>(timer, sel("invalidate"));
        return;
    }
    // A late loop skips the firings it missed rather than making them up in a burst.
    auto next = scheduled + fired.interval;
    const auto now = Clock::now();
    if (next <= now) next += ((now - next) / fired.interval + 1) * fired.interval;
    fired.next = next;
    sd_event_source_set_time(fired.source.get(), usec_of(next));
    sd_event_source_set_enabled(fired.source.get(), SD_EVENT_ONESHOT);
}

int on_timer(sd_event_source*, std::uint64_t, void* timer) {
    fire(static_cast<id>(timer));
    return 0;
}

// A target that does not answer the selector would abort the process at the
// first firing, so no timer is made for it.
id timer_schedule(id cls, SEL, double seconds, id target, SEL selector, id user_info,
                  BOOL repeats) {
    if (!target || !selector || !class_respondsToSelector(object_getClass(target), selector))
        return nil;
    sd_event* event = main_event();
    if (!event) return nil;
    id timer = make(reinterpret_cast<Class>(cls));
    if (!timer) return nil;
    auto& scheduled = body<TimerBody>(timer);
    scheduled.interval = interval_of(seconds);
    scheduled.next = Clock::now() + scheduled.interval;
    // The source points at the timer without keeping it: the timer owns the source.
    if (sd_event_add_time(event, scheduled.source.out(), CLOCK_MONOTONIC, usec_of(scheduled.next),
                          accuracy_usec, on_timer, timer) < 0) {
        objc_release(timer);
        return nil;
    }
    scheduled.target = Owned::retain(target);
    scheduled.selector = selector;
    scheduled.user_info = Owned::retain(user_info);
    scheduled.repeats = repeats;
    scheduled.valid = true;
    main_loop().timers.push_back(Owned::adopt(timer));
    return autorelease(objc_retain(timer));
}

void timer_invalidate(id self, SEL) {
    auto& timer = body<TimerBody>(self);
    if (!timer.valid) return;
    timer.valid = false;
    timer.source.reset();
    // The loop's reference goes last: it may be the timer's only one.
    Owned held;
    auto& timers = main_loop().timers;
    const auto at = std::find_if(timers.begin(), timers.end(),
                                 [self](const Owned& each) { return each.get() == self; });
    if (at != timers.end()) {
        held = std::move(*at);
        timers.erase(at);
    }
    Owned target = std::move(timer.target);
    Owned user_info = std::move(timer.user_info);
}

BOOL timer_is_valid(id self, SEL) {
    return to_bool(body<TimerBody>(self).valid);
}

int on_deadline(sd_event_source*, std::uint64_t, void* expired) {
    *static_cast<bool*>(expired) = true;
    return 0;
}

// Serves the loop's events (the timers, the status items' connections) until
// -stop: is sent or the deadline passes. sd-event cannot be run from inside
// one of its own events, so a loop started there returns at once.
void run_loop(std::optional<Clock::time_point> until) {
    auto& loop = main_loop();
    sd_event* event = loop.event.get();
    if (!event || sd_event_get_state(event) != SD_EVENT_INITIAL) return;
    loop.stop = false;
    bool expired = false;
    sd::Source deadline;
    if (until && sd_event_add_time(event, deadline.out(), CLOCK_MONOTONIC, usec_of(*until),
                                   accuracy_usec, on_deadline, &expired) < 0)
        return;
    while (!loop.stop && !expired) {
        if (sd_event_run(event, UINT64_MAX) < 0) return;
    }
    loop.stop = false;
}

// A C++ function that a one-shot timer runs on the main loop.
struct CallbackBody : Body {
    std::function<void()> work;
};

void callback_fire(id self, SEL, id) {
    const std::function<void()> work = std::move(body<CallbackBody>(self).work);
    if (work) work();
}

// The application.

struct ApplicationBody : Body {
    long activation_policy = 0;  // regular
};

id application_shared(id, SEL) {
    return shared_app;
}

// Regular, accessory and prohibited are the only policies.
BOOL application_set_policy(id self, SEL, long policy) {
    if (policy < 0 || policy > 2) return NO;
    body<ApplicationBody>(self).activation_policy = policy;
    return YES;
}

long application_policy(id self, SEL) {
    return body<ApplicationBody>(self).activation_policy;
}

void application_run(id, SEL) {
    run_loop(std::nullopt);
}

void application_stop(id, SEL, id) {
    main_loop().stop = true;
}

bool register_classes() {
    Class root = define_root();
    if (!root) return false;
    classes.object = root;
    classes.string = define_class<StringBody>("NSString", root);
    classes.data = define_class<DataBody>("NSData", root);
    classes.image = define_class<ImageBody>("NSImage", root);
    classes.menu = define_class<MenuBody>("NSMenu", root);
    classes.menu_item = define_class<ItemBody>("NSMenuItem", root);
    classes.status_bar = define_class<BarBody>("NSStatusBar", root);
    classes.status_item = define_class<StatusItemBody>("NSStatusItem", root);
    classes.view = define_class<ViewBody>("NSView", root);
    classes.button = define_class<ButtonBody>("NSButton", classes.view);
    classes.status_bar_button = define_class<ButtonBody>("NSStatusBarButton", classes.button);
    classes.application = define_class<ApplicationBody>("NSApplication", root);
    classes.timer = define_class<TimerBody>("NSTimer", root);
    classes.callback = define_class<CallbackBody>("TonviraLayerCallback", root);
    for (Class each :
         {classes.string, classes.data, classes.image, classes.menu, classes.menu_item,
          classes.status_bar, classes.status_item, classes.view, classes.button,
          classes.status_bar_button, classes.application, classes.timer, classes.callback}) {
        if (!each) return false;
    }

    add_method(classes.string, "initWithBytes:length:encoding:", &string_init, "@@:r^vQQ");
    add_method(classes.string, "UTF8String", &string_utf8, "r*@:");
    add_method(classes.string, "lengthOfBytesUsingEncoding:", &string_length, "Q@:Q");

    add_method(classes.data, "initWithBytes:length:", &data_init, "@@:r^vQ");
    add_method(classes.data, "bytes", &data_bytes, "r^v@:");
    add_method(classes.data, "length", &data_length, "Q@:");

    add_method(classes.image, "initWithData:", &image_init, "@@:@");
    add_method(classes.image, "setTemplate:", &image_set_template, "v@:C");
    add_method(classes.image, "isTemplate", &image_is_template, "C@:");
    add_method(classes.image, "setSize:", &image_set_size, "v@:{_NSSize=dd}");
    add_method(classes.image, "size", &image_size, "{_NSSize=dd}@:");

    add_method(classes.menu, "setAutoenablesItems:", &menu_set_autoenables, "v@:C");
    add_method(classes.menu, "autoenablesItems", &menu_autoenables, "C@:");
    add_method(classes.menu, "addItem:", &menu_add_item, "v@:@");
    add_method(classes.menu, "numberOfItems", &menu_number_of_items, "q@:");
    add_method(classes.menu, "itemAtIndex:", &menu_item_at, "@@:q");

    add_method(classes.menu_item, "initWithTitle:action:keyEquivalent:", &item_init, "@@:@:@");
    add_method(classes.menu_item, "separatorItem", &item_separator, "@@:", true);
    add_method(classes.menu_item, "isSeparatorItem", &item_is_separator, "C@:");
    add_method(classes.menu_item, "setTarget:", &item_set_target, "v@:@");
    add_method(classes.menu_item, "target", &item_target, "@@:");
    add_method(classes.menu_item, "action", &item_action, ":@:");
    add_method(classes.menu_item, "setTag:", &item_set_tag, "v@:q");
    add_method(classes.menu_item, "tag", &item_tag, "q@:");
    add_method(classes.menu_item, "setEnabled:", &item_set_enabled, "v@:C");
    add_method(classes.menu_item, "isEnabled", &item_is_enabled, "C@:");
    add_method(classes.menu_item, "title", &item_title, "@@:");
    add_method(classes.menu_item, "keyEquivalent", &item_key_equivalent, "@@:");

    add_method(classes.status_bar, "systemStatusBar", &bar_system, "@@:", true);
    add_method(classes.status_bar, "statusItemWithLength:", &bar_status_item, "@@:d");
    add_method(classes.status_bar, "removeStatusItem:", &bar_remove_status_item, "v@:@");

    add_method(classes.status_item, "dealloc", &status_item_dealloc, "v@:");
    add_method(classes.status_item, "button", &status_item_button, "@@:");
    add_method(classes.status_item, "menu", &status_item_menu, "@@:");
    add_method(classes.status_item, "setMenu:", &status_item_set_menu, "v@:@");
    add_method(classes.status_item, "length", &status_item_length, "d@:");

    add_method(classes.view, "toolTip", &view_tool_tip, "@@:");
    add_method(classes.view, "setToolTip:", &view_set_tool_tip, "v@:@");
    add_method(classes.button, "image", &button_image, "@@:");
    add_method(classes.button, "setImage:", &button_set_image, "v@:@");

    add_method(classes.application, "sharedApplication", &application_shared, "@@:", true);
    add_method(classes.application, "setActivationPolicy:", &application_set_policy, "C@:q");
    add_method(classes.application, "activationPolicy", &application_policy, "q@:");
    add_method(classes.application, "run", &application_run, "v@:");
    add_method(classes.application, "stop:", &application_stop, "v@:@");

    add_method(classes.timer,
               "scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:", &timer_schedule,
               "@@:d@:@C", true);
    add_method(classes.timer, "invalidate", &timer_invalidate, "v@:");
    add_method(classes.timer, "isValid", &timer_is_valid, "C@:");
    add_method(classes.callback, "fire:", &callback_fire, "v@:@");

    // Made now rather than on first use, so that live counts taken around
    // front-end code do not see them appear.
    shared_app = make(classes.application);
    system_bar = make(classes.status_bar);
    return shared_app && system_bar;
}

// The front end looks its classes up by name, so they are registered before main.
[[maybe_unused]] const bool registered = register_classes();

}  // namespace

void set_desktop_session(std::optional<bool> present) {
    desktop_session.store(present ? (*present ? 1 : 0) : -1);
}

sd_event* main_event() {
    return main_loop().event.get();
}

void run_for(std::chrono::milliseconds duration) {
    run_loop(Clock::now() + duration);
}

void after(std::chrono::milliseconds delay, std::function<void()> work) {
    objc::AutoreleasePool pool;
    const Owned callback = Owned::adopt(make(classes.callback));
    if (!callback) return;
    body<CallbackBody>(callback.get()).work = std::move(work);
    send<id, double, id, SEL, id, BOOL>(
        reinterpret_cast<id>(classes.timer),
        sel("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:"),
        std::chrono::duration<double>(delay).count(), callback.get(), sel("fire:"), nil, NO);
}

namespace {

bool answers(const ItemBody& item) {
    return item.action && item.target &&
           class_respondsToSelector(object_getClass(item.target), item.action);
}

}  // namespace

bool shows_enabled(id item) {
    if (!is_kind(item, classes.menu_item)) return false;
    const auto& shown = body<ItemBody>(item);
    const bool autoenabled = shown.menu && body<MenuBody>(shown.menu).autoenables;
    return autoenabled ? answers(shown) : shown.enabled;
}

bool click(id item) {
    if (!is_kind(item, classes.menu_item)) return false;
    const auto& chosen = body<ItemBody>(item);
    if (!answers(chosen) || !shows_enabled(item)) return false;
    objc::AutoreleasePool pool;
    const Owned held = Owned::retain(item);
    const Owned target = Owned::retain(chosen.target);
    send<void, id>(target.get(), chosen.action, item);
    return true;
}

Pixels pixels(id image) {
    if (!is_kind(image, classes.image)) return {};
    const auto& decoded = body<ImageBody>(image);
    return {decoded.rgba, decoded.width, decoded.height};
}

std::vector<id> status_items() {
    if (!system_bar) return {};
    return body<BarBody>(system_bar).items;
}

}  // namespace tonvira::platform

// The system functions the front end calls, with their platform meanings.
extern "C" {

id objc_alloc(Class cls) {
    static const SEL alloc = sel_registerName("alloc");
    return cls ? tonvira::objc::send(reinterpret_cast<id>(cls), alloc) : nil;
}

id objc_retain(id object) {
    static const SEL retain = sel_registerName("retain");
    return object ? tonvira::objc::send(object, retain) : nil;
}

void objc_release(id object) {
    static const SEL release = sel_registerName("release");
    if (object) tonvira::objc::send<void>(object, release);
}

// The GNU runtime has no return-value handoff, so this is a plain retain.
id objc_retainAutoreleasedReturnValue(id object) {
    return objc_retain(object);
}

void* objc_autoreleasePoolPush(void) {
    return tonvira::platform::push_pool();
}

void objc_autoreleasePoolPop(void* pool) {
    tonvira::platform::pop_pool(pool);
}

// The session's contents are never read, so a plain object stands for it.
const void* CGSessionCopyCurrentDictionary(void) {
    const int forced = tonvira::platform::desktop_session.load();
    if (forced == 0 || (forced < 0 && !tonvira::platform::tray::session_present())) return nullptr;
    return tonvira::platform::make(tonvira::platform::classes.object);
}

void CFRelease(const void* object) {
    objc_release(static_cast<id>(const_cast<void*>(object)));
}

int pthread_main_np(void) {
    return gettid() == getpid() ? 1 : 0;
}
}

#if defined(__SANITIZE_ADDRESS__)
// The GNU runtime drops its copy of every method name that class_addMethod
// registers, and some memory of its own start-up: leaks of the runtime, once
// per method. The leak checker cannot unwind through the runtime, so they are
// known by its allocator; objects come from objc_calloc and stay checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:objc_malloc\n";
}

// Programs' standard error stays exactly theirs.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
