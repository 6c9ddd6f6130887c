#include "front/appkit.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "core/client.hpp"
#include "core/icon.hpp"
#include "core/window.hpp"
#include "front/notifications.hpp"
#include "front/parts.hpp"

namespace tonvira::appkit {

namespace {

using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

constexpr const char* target_class_name = "TonviraMenuTarget";

// The instance variables of TonviraMenuTarget: the state and whether it was set up.
struct Layout {
    Class cls;
    std::ptrdiff_t state;
    std::ptrdiff_t ready;
};

Target*& state_slot(id object, const Layout& layout) {
    return *reinterpret_cast<Target**>(reinterpret_cast<char*>(object) + layout.state);
}

char& ready_flag(id object, const Layout& layout) {
    return *(reinterpret_cast<char*>(object) + layout.ready);
}

const Layout& target_layout();

void target_clicked(id self, SEL, id sender) {
    clicked(self, sender);
}

void target_tick(id self, SEL, id) {
    tick(self);
}

// The workspace's running applications changed: another copy may have come.
void target_observed(id self, SEL, id, id, id, void*) {
    running_changed(self);
}

void target_activated(id self, SEL, id, id notification) {
    notice_chosen(self, notification);
}

// The notice is shown even while the app counts as the one in front.
BOOL target_should_present(id, SEL, id, id) {
    return YES;
}

void target_dealloc(id self, SEL) {
    const Layout& layout = target_layout();
    if (ready_flag(self, layout)) {
        delete state_slot(self, layout);
        state_slot(self, layout) = nullptr;
        ready_flag(self, layout) = 0;
    }
    objc::send_super<void>(self, class_getSuperclass(layout.cls), sel<"dealloc">());
}

Layout register_target_class() {
    Class base = reinterpret_cast<Class>(cls<"NSObject">());
    Class target = objc_allocateClassPair(base, target_class_name, 0);
    if (!target) fatal("a class named TonviraMenuTarget already exists");
    class_addIvar(target, "state", sizeof(Target*), 3, "^v");
    class_addIvar(target, "ready", sizeof(char), 0, "c");
    class_addMethod(target, sel<"clicked:">(), objc::imp(target_clicked), "v@:@");
    class_addMethod(target, sel<"tick:">(), objc::imp(target_tick), "v@:@");
    class_addMethod(target, sel<"userNotificationCenter:didActivateNotification:">(),
                    objc::imp(target_activated), "v@:@@");
    class_addMethod(target, sel<"userNotificationCenter:shouldPresentNotification:">(),
                    objc::imp(target_should_present), "c@:@@");
    class_addMethod(target, sel<"observeValueForKeyPath:ofObject:change:context:">(),
                    objc::imp(target_observed), "v@:@@@^v");
    class_addMethod(target, sel<"dealloc">(), objc::imp(target_dealloc), "v@:");
    objc_registerClassPair(target);
    return Layout{target, ivar_getOffset(class_getInstanceVariable(target, "state")),
                  ivar_getOffset(class_getInstanceVariable(target, "ready"))};
}

// Registered once per process, on first use.
const Layout& target_layout() {
    static const Layout layout = register_target_class();
    return layout;
}

std::string_view request_of(model::Command command) {
    switch (command) {
        case model::Command::Pause:
            return client::pause_request;
        case model::Command::TurnOff:
            return client::off_request;
        default:
            return client::on_request;
    }
}

void add_row(id menu, id target, const model::Row& row, std::vector<model::Command>& commands) {
    if (const auto* text = std::get_if<model::Text>(&row)) {
        const Owned item = new_item(text->text, nullptr);
        send<void, BOOL>(item.get(), sel<"setEnabled:">(), NO);
        send<void, id>(menu, sel<"addItem:">(), item.get());
    } else if (std::holds_alternative<model::Separator>(row)) {
        id separator = required(send(cls<"NSMenuItem">(), sel<"separatorItem">()), "separatorItem");
        send<void, id>(menu, sel<"addItem:">(), separator);
    } else {
        const auto& choice = std::get<model::Item>(row);
        const Owned item = new_item(choice.title, sel<"clicked:">());
        send<void, id>(item.get(), sel<"setTarget:">(), target);
        send<void, objc::Integer>(item.get(), sel<"setTag:">(),
                                  static_cast<objc::Integer>(commands.size()));
        send<void, BOOL>(item.get(), sel<"setEnabled:">(), choice.enabled ? YES : NO);
        commands.push_back(choice.command);
        send<void, id>(menu, sel<"addItem:">(), item.get());
    }
}

// The sides in pixels at which hosts may draw the status picture, set when
// the program is built. The picture's own side alone means that picture alone.
constexpr int picture_sides[] = {TONVIRA_PICTURE_SIDES};
constexpr bool more_sides = std::size(picture_sides) > 1 || picture_sides[0] != icon::side;
// Whether the desktop's icon themes hold the pictures as symbolic icons, set
// when the program is built: where they do, the image carries their name.
constexpr bool symbolic_icons = TONVIRA_SYMBOLIC_ICONS;

// Gives the button the picture of `kind` as an 18 x 18-point template image,
// keeping the picture it had if the bytes cannot be read as one. Where hosts
// draw it at other sizes too, each size is drawn for itself, so that none is
// a blurred copy of another, and fills the size as the icons beside it do.
void set_picture(id button, model::IconKind kind) {
    const Owned bytes = required(objc::data(icon::png(kind)), "NSData initWithBytes:length:");
    const Owned image = Owned::adopt(
        send<id, id>(send(cls<"NSImage">(), sel<"alloc">()), sel<"initWithData:">(), bytes.get()));
    if (!image) return;
    send<void, BOOL>(image.get(), sel<"setTemplate:">(), YES);
    send<void, objc::Size>(image.get(), sel<"setSize:">(), objc::Size{18, 18});
    if constexpr (symbolic_icons) {
        const Owned name = required(objc::string(icon::symbolic_name(kind)), "NSString");
        send<BOOL, id>(image.get(), sel<"setName:">(), name.get());
    }
    if constexpr (more_sides) {
        for (const int side : picture_sides) {
            const Owned drawn = required(objc::data(icon::png(kind, side, icon::panel_zoom)),
                                         "NSData initWithBytes:length:");
            // Autoreleased, into the redraw's pool; a size that cannot be read is left out.
            id representation =
                send<id, id>(cls<"NSBitmapImageRep">(), sel<"imageRepWithData:">(), drawn.get());
            if (representation)
                send<void, id>(image.get(), sel<"addRepresentation:">(), representation);
        }
    }
    send<void, id>(button, sel<"setImage:">(), image.get());
}

constexpr std::string_view already_running =
    "tonvira-menu: the icon is already running in this session\n";

// One icon per login session: whether another copy of this application runs
// that is the icon, or will be. At start a copy that is up already is; of
// copies that start together, the one with the lowest process id goes on.
// Two such copies may each miss the other at start (one of them held up, at
// a slow login), so the check is made again once the icon runs and whenever
// the running applications change, when only a lower process id counts.
// Outside an app bundle there is no identifier to ask about, and no check.
enum class When : bool { starting, running };

bool another_icon_running(When when) {
    const objc::AutoreleasePool pool;
    id bundle = send(cls<"NSBundle">(), sel<"mainBundle">());
    id identifier = bundle ? send(bundle, sel<"bundleIdentifier">()) : nil;
    if (!identifier) return false;
    id current = send(cls<"NSRunningApplication">(), sel<"currentApplication">());
    const pid_t mine = current ? send<pid_t>(current, sel<"processIdentifier">()) : ::getpid();
    id running = send<id, id>(cls<"NSRunningApplication">(),
                              sel<"runningApplicationsWithBundleIdentifier:">(), identifier);
    const auto count = running ? send<unsigned long>(running, sel<"count">()) : 0;
    for (unsigned long index = 0; index < count; ++index) {
        id other = send<id, unsigned long>(running, sel<"objectAtIndex:">(), index);
        if (!other) continue;
        const auto pid = send<pid_t>(other, sel<"processIdentifier">());
        // An application without a process has -1.
        if (pid <= 0 || pid == mine || send<BOOL>(other, sel<"isTerminated">())) continue;
        if (pid < mine ||
            (when == When::starting && send<BOOL>(other, sel<"isFinishedLaunching">())))
            return true;
    }
    return false;
}

// The viewers' names as the status page gives them: cleaned by the client,
// "Someone" for a session that names nobody.
std::vector<std::string> viewer_names(const client::Status& status) {
    std::vector<std::string> names;
    for (const window::Who& who : window::look(status, 0).viewers) names.push_back(who.name);
    return names;
}

}  // namespace

struct Switches::Line {
    explicit Line(std::shared_ptr<shared::Shared> to) : cell(std::move(to)) {}

    struct Pending {
        std::string_view request;
        client::Deadline deadline;  // the click's time plus the exchange limit
    };

    const std::shared_ptr<shared::Shared> cell;
    std::mutex lock;  // guards what follows; never held across a request
    std::condition_variable wake;
    std::optional<Pending> pending;
    bool started = false;
    bool closed = false;
};

Switches::Switches(std::shared_ptr<shared::Shared> cell)
    : line_(std::make_shared<Line>(std::move(cell))) {}

Switches::~Switches() {
    {
        const std::lock_guard guard(line_->lock);
        line_->closed = true;
        line_->pending.reset();
    }
    line_->wake.notify_one();
}

void Switches::click(std::string_view request) {
    bool start;
    {
        const std::lock_guard guard(line_->lock);
        line_->pending = Line::Pending{request, client::exchange_deadline()};
        start = !std::exchange(line_->started, true);
    }
    if (start) {
        spawn([line = line_] { work(line); });
    } else {
        line_->wake.notify_one();
    }
}

// Sends each switch in turn; when its answer is not a state, asks for the
// state afresh, unless a newer click is waiting and will bring it.
void Switches::work(const std::shared_ptr<Line>& line) {
    std::unique_lock guard(line->lock);
    while (true) {
        line->wake.wait(guard, [&] { return line->pending || line->closed; });
        if (line->closed) return;
        const Line::Pending next = *std::exchange(line->pending, std::nullopt);
        // Too late to be sent as the person meant it: dropped unsent.
        if (client::Deadline::clock::now() >= next.deadline) continue;
        guard.unlock();
        const shared::Sent sent = shared::Sent::clock::now();
        const client::Outcome outcome =
            client::request(client::socket_path(), next.request, next.deadline);
        const auto* answer = std::get_if<client::Answer>(&outcome);
        const auto* state = answer ? std::get_if<client::State>(answer) : nullptr;
        if (state) line->cell->set(state->snapshot, sent);
        guard.lock();
        if (state || line->pending) continue;
        guard.unlock();
        const shared::Sent asked = shared::Sent::clock::now();
        line->cell->set(client::state(client::socket_path()), asked);
        guard.lock();
    }
}

Target::Reading::Reading(const Target& target) : target_(target) {
    if (target_.replacing_) fatal("the menu was read while it was being replaced");
    ++target_.readers_;
}

Target::Reading::~Reading() {
    --target_.readers_;
}

void Target::replace_ui(Ui ui) {
    if (readers_ > 0 || replacing_) fatal("the menu was replaced while it was being read");
    replacing_ = true;
    ui_ = std::move(ui);
    replacing_ = false;
}

objc::Owned Target::make(std::shared_ptr<shared::Shared> shared) {
    const Layout& layout = target_layout();
    id object = required(objc_alloc(layout.cls), "allocating the target");
    state_slot(object, layout) = new Target(std::move(shared));
    ready_flag(object, layout) = 1;
    Owned target = Owned::adopt(required(
        objc::send_super(object, class_getSuperclass(layout.cls), sel<"init">()), "target init"));
    // The notice's action comes back to the target.
    if (id center = notification_center())
        send<void, id>(center, sel<"setDelegate:">(), target.get());
    return target;
}

Target::~Target() {
    if (!notice) return;
    if (id center = notification_center())
        send<void, id>(center, sel<"removeDeliveredNotification:">(), notice.get());
}

Target& Target::of(id target) {
    return *state_slot(target, target_layout());
}

objc::Owned new_item(std::string_view title, SEL action) {
    const Owned text = required(objc::string(title), "NSString initWithBytes:length:encoding:");
    const Owned empty = required(objc::string(""), "NSString initWithBytes:length:encoding:");
    id item = send(cls<"NSMenuItem">(), sel<"alloc">());
    return required(
        Owned::adopt(send<id, id, SEL, id>(item, sel<"initWithTitle:action:keyEquivalent:">(),
                                           text.get(), action, empty.get())),
        "NSMenuItem initWithTitle:action:keyEquivalent:");
}

void redraw(id target) {
    const objc::AutoreleasePool pool;
    Target& state = Target::of(target);
    // The counter before the snapshot: a change stored in between is drawn
    // again at the next tick rather than never.
    const std::uint64_t generation = state.shared->generation();
    const model::Menu menu = model::build(state.shared->snapshot());

    const Owned ns_menu = required(Owned::adopt(send(cls<"NSMenu">(), sel<"new">())), "NSMenu new");
    send<void, BOOL>(ns_menu.get(), sel<"setAutoenablesItems:">(), NO);
    std::vector<model::Command> commands;
    for (const model::Row& row : menu.rows) add_row(ns_menu.get(), target, row, commands);

    Owned status_item;
    if (const Target::Reading ui{state}) {
        status_item = Owned::retain(ui->status_item.get());
    } else {
        status_item = required(Owned::from_autoreleased(send<id, double>(
                                   status_bar(), sel<"statusItemWithLength:">(), -1.0)),
                               "statusItemWithLength:");
    }
    if (id button = send(status_item.get(), sel<"button">())) {
        set_picture(button, menu.icon);
        const Owned tip = required(objc::string(model::title_of(menu)),
                                   "NSString initWithBytes:length:encoding:");
        send<void, id>(button, sel<"setToolTip:">(), tip.get());
        // What VoiceOver says of the button: the picture says nothing to
        // someone who cannot see it, and a tool tip is only help.
        send<void, id>(button, sel<"setAccessibilityLabel:">(), tip.get());
    }
    send<void, id>(status_item.get(), sel<"setMenu:">(), ns_menu.get());
    state.replace_ui(Ui{std::move(commands), std::move(status_item), generation});
    state.viewing_drawn = menu.icon == model::IconKind::Viewing;
    follow_notice(state, state.viewing_drawn, notice::words(state.shared->viewers()));
}

void tick(id target) {
    Target& state = Target::of(target);
    if (!std::exchange(state.checked_again, true)) running_changed(target);
    const std::uint64_t generation = state.shared->generation();
    bool stale;
    {
        const Target::Reading ui{state};
        stale = !ui || ui->drawn_generation != generation;
    }
    if (stale) {
        redraw(target);
    } else if (state.notice && !state.viewing_drawn) {
        // The notice outlives the viewing a little; only time moves it now.
        follow_notice(state, false, {});
    }
    if (const auto why = state.shared->take_panel_failure()) say_panel_failed(*why);
}

void running_changed(id) {
    if (!another_icon_running(When::running)) return;
    write(stderr, already_running);
#if !defined(__APPLE__)
    // Each copy's notices are its own here; on macOS they are the
    // application's, shared with the copy that stays, and stay with it.
    remove_notices();
#endif
    // At once, as Quit does: the polling thread may be asking the service.
    std::fflush(nullptr);
    std::_Exit(0);
}

void notice_chosen(id target, id notification) {
    // NSUserNotificationActivationTypeActionButtonClicked
    constexpr objc::Integer action_button = 2;
    Target& state = Target::of(target);
    if (!state.notice || state.notice_acted || !is_viewing_notice(notification) ||
        send<objc::Integer>(notification, sel<"activationType">()) != action_button)
        return;
    state.notice_acted = true;
    run(target, model::Command::TurnOff);
}

void clicked(id target, id sender) {
    std::optional<model::Command> command;
    {
        const Target::Reading ui{Target::of(target)};
        // Only an item of the menu on screen carries a command: the tags of
        // a menu that was replaced meant other commands.
        id menu = ui ? send(ui->status_item.get(), sel<"menu">()) : nil;
        if (menu && sender && send<objc::Integer, id>(menu, sel<"indexOfItem:">(), sender) >= 0) {
            const objc::Integer tag = send<objc::Integer>(sender, sel<"tag">());
            if (tag >= 0 && static_cast<std::size_t>(tag) < ui->commands.size())
                command = ui->commands[static_cast<std::size_t>(tag)];
        }
    }
    if (command) run(target, *command);
}

void run(id target, model::Command command) {
    switch (command) {
        case model::Command::Pause:
        case model::Command::TurnOff:
        case model::Command::TurnOn:
            Target::of(target).switches.click(request_of(command));
            return;
        case model::Command::OpenPanel:
            Target::of(target).openers.open();
            return;
        case model::Command::Quit:
            remove_notices();
            // At once: no destructors race the threads that are still asking.
            std::fflush(nullptr);
            std::_Exit(0);
    }
}

void start_polling(std::shared_ptr<shared::Shared> shared) {
    spawn([cell = std::move(shared)] {
        while (true) {
            const std::string path = client::socket_path();
            const shared::Sent sent = shared::Sent::clock::now();
            const model::Snapshot snapshot =
                client::snapshot_of(client::request(path, client::state_request));
            // While someone views the screen, and only then, who it is: named
            // before the snapshot is stored, so that the notice names them at
            // once. A failed info request keeps the names known.
            if (model::build(snapshot).icon == model::IconKind::Viewing) {
                const client::Status status = client::info(path);
                if (status.info) cell->set_viewers(viewer_names(status));
            }
            cell->set(snapshot, sent);
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    });
}

int run() {
    if (pthread_main_np() != 1) {
        write(stderr, "tonvira-menu: not on the main thread\n");
        return 1;
    }
    const void* session = CGSessionCopyCurrentDictionary();
    if (!session) {
        write(stderr,
              "tonvira-menu: no desktop session; the icon is for the person logged in at the "
              "screen\n");
        return 1;
    }
    CFRelease(session);
    // Before anything is shown or asked of the service.
    if (another_icon_running(When::starting)) {
        write(stderr, already_running);
        const objc::AutoreleasePool pool;
        say_already_running();
        return 0;
    }
    // After the check: the notices of a copy that runs already are its own.
    remove_notices();

    // What start-up autoreleases is let go before the loop runs for good.
    Owned application;
    Owned target;
    Owned timer;
    {
        const objc::AutoreleasePool pool;
        application = Owned::retain(shared_application());
        send<BOOL, objc::Integer>(application.get(), sel<"setActivationPolicy:">(), 1);
        auto shared = std::make_shared<shared::Shared>();
        target = Target::make(shared);
        redraw(target.get());
        // A copy held up at start may come to light only later.
        send<void, id, id, unsigned long, void*>(
            send(cls<"NSWorkspace">(), sel<"sharedWorkspace">()),
            sel<"addObserver:forKeyPath:options:context:">(), target.get(),
            objc::string("runningApplications").get(), 0, nullptr);
        start_polling(shared);
        timer =
            required(Owned::from_autoreleased(send<id, double, id, SEL, id, BOOL>(
                         cls<"NSTimer">(),
                         sel<"scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:">(),
                         0.5, target.get(), sel<"tick:">(), nullptr, YES)),
                     "scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:");
    }
    send<void>(application.get(), sel<"run">());
    return 0;
}

}  // namespace tonvira::appkit
