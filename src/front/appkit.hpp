// src/front/: the menu-bar front end, the same on every platform, on the
// Objective-C bridge (objc.hpp): it decides what the person sees and when,
// and says it through AppKit-shaped calls. It includes the core and itself;
// on Linux the layer under src/platform/linux/appkit answers its calls.
//
// The menu-bar front end: the status item and its menu, drawn on the main
// thread from the shared snapshot; the polling and action threads that keep
// that snapshot current; the menu's actions; the application and its checks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "front/notice.hpp"
#include "front/objc.hpp"
#include "front/panel.hpp"
#include "front/shared.hpp"

namespace tonvira::appkit {

// The live AppKit side of the front end, replaced as a whole by each redraw.
struct Ui {
    std::vector<model::Command> commands;  // the k-th choosable item carries tag k
    objc::Owned status_item;
    std::uint64_t drawn_generation = 0;
};

// The switch requests of one front end, sent one at a time from one thread of
// their own. A click while a switch is under way waits as the one pending
// switch, a newer click replacing it, and is dropped unless it can be sent
// within client::exchange_limit of the click: a stalled service never piles
// up threads, nor gets old clicks replayed when it comes back.
class Switches {
  public:
    explicit Switches(std::shared_ptr<shared::Shared> cell);
    // Lets the thread end once its current request is done.
    ~Switches();
    Switches(const Switches&) = delete;
    Switches& operator=(const Switches&) = delete;

    // Main thread: queues the switch request `line` and returns at once.
    void click(std::string_view line);

  private:
    struct Line;  // what the thread and the clicks share
    static void work(const std::shared_ptr<Line>& line);

    std::shared_ptr<Line> line_;
};

// The state held by the one TonviraMenuTarget object. Its ui is read and
// replaced on the main thread only, between events.
class Target {
  public:
    // An opener's failure reaches the main thread through the cell, as every
    // other thread's word does.
    explicit Target(std::shared_ptr<shared::Shared> cell)
        : shared(cell),
          switches(cell),
          openers([cell](std::string why) { cell->set_panel_failure(std::move(why)); }) {}
    // Takes back the notification it delivered, if any.
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // A new, initialised TonviraMenuTarget holding `shared`; registers the
    // class on first use.
    static objc::Owned make(std::shared_ptr<shared::Shared> shared);

    // The state of a TonviraMenuTarget object.
    static Target& of(id target);

    std::shared_ptr<shared::Shared> shared;
    Switches switches;
    panel::Openers openers;
    // The notice that someone is viewing the screen: the notification that is
    // up, when it goes, and whether the state drawn last was viewing. Main
    // thread only.
    objc::Owned notice;
    notice::Rule notice_rule;
    bool viewing_drawn = false;
    // Whether the notice delivered last sent its switch: one per notice,
    // however often the desktop says its action was chosen.
    bool notice_acted = false;
    // Whether the first tick looked again for another copy that started together.
    bool checked_again = false;

    // A read of the ui, held while the guard lives. A read during a
    // replacement, or the reverse, stops the program: it cannot happen
    // unless events re-enter one another.
    class Reading {
      public:
        explicit Reading(const Target& target);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        const Ui* operator->() const { return &*target_.ui_; }
        explicit operator bool() const { return target_.ui_.has_value(); }

      private:
        const Target& target_;
    };

    void replace_ui(Ui ui);

  private:
    std::optional<Ui> ui_;
    mutable int readers_ = 0;
    bool replacing_ = false;
};

// Builds the status item's picture, tool tip and menu afresh from the shared
// snapshot; the first call makes the status item.
void redraw(id target);

// Redraws when the snapshot changed since the last redraw, or none was made.
void tick(id target);

// The session's running copies of this application changed: when another
// icon turns out to be ahead of this one, this one ends.
void running_changed(id target);

// Carries out the command behind the chosen item's tag.
void clicked(id target, id sender);

// The person chose the viewing notice's action: the service is turned off,
// as the menu's "Turn off" does. Anything else done with a notice is not.
void notice_chosen(id target, id notification);

// Carries out one command without waiting for the service or another program.
void run(id target, model::Command command);

// Asks the service for its state every two seconds, from a thread of its own.
void start_polling(std::shared_ptr<shared::Shared> shared);

// A new menu item with no key equivalent.
objc::Owned new_item(std::string_view title, SEL action);

// The menu-bar application; returns the exit status.
int run();

}  // namespace tonvira::appkit
