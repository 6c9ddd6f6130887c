#include "core/window.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tonvira::window {

namespace {

using model::Command;
using model::Reach;
using model::SwitchState;

constexpr std::string_view anyone_can_open = "Anyone you allow in your panel can open it.";

// Characters that must never reach the screen from the service: C0 and C1
// controls and the bidirectional formatting characters.
bool hidden(UChar32 c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void show(Look& page, std::string_view headline, std::string_view label, LookTone tone,
          LookKind kind, std::string_view note) {
    page.headline = headline;
    page.label = label;
    page.tone = tone;
    page.kind = kind;
    page.note = note;
    page.detail = note;
}

std::string_view unusable_note(Reach reach) {
    switch (reach) {
        case Reach::Elsewhere:
            return "Only the person at this computer's screen can use this app.";
        case Reach::OldKernel:
            return "This app needs Linux 6.5 or newer. Use the terminal instead: tonvira-connect "
                   "status";
        case Reach::TryAgain:
            return "Could not check who is asking. Try again in a moment.";
        case Reach::Up:
        case Reach::Down:
            break;
    }
    return "The tonvira service on this computer does not answer. Restart the computer.";
}

void show_ready(Look& page) {
    show(page, "Ready", "Ready", LookTone::Ready, LookKind::Ready, anyone_can_open);
    if (!page.address.empty()) page.detail = "Open it from any browser at " + page.address + ".";
}

void show_unreachable(Look& page, std::string_view cause) {
    std::string_view note = "Your network may block tonvira. It tries again by itself.";
    page.network_cause = true;
    if (cause == "unauthorized") {
        note = "The server did not accept this computer. Unlink it and sign in again.";
        page.network_cause = false;
    } else if (cause == "certificate") {
        note =
            "The server's certificate is not valid. Your network may be changing the connection.";
    } else if (cause == "replaced") {
        note = "Another connection with this computer's key replaced this one.";
        page.network_cause = false;
    }
    show(page, "Cannot be reached now", "Cannot be reached", LookTone::Trouble,
         LookKind::Unreachable, note);
}

Who who_of(const client::Session& session) {
    std::string name = session.viewer.empty() ? std::string("Someone") : session.viewer;
    std::string initial = initial_of(name);
    return Who{session.id, std::move(name), std::move(initial), session.since};
}

bool alphanumeric(UChar32 c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    if (c < 0xB2) return false;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string utf8_of(UChar32 c) {
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// The full upper-case mapping, which may be several characters. The root
// locale keeps the result independent of the user's language settings.
// `c` is a scalar value from U8_NEXT, so the unchecked appends cannot fail.
std::string upper_of(UChar32 c) {
    UChar in[U16_MAX_LENGTH];
    std::int32_t in_length = 0;
    U16_APPEND_UNSAFE(in, in_length, c);

    UErrorCode status = U_ZERO_ERROR;
    UChar out[16];
    const std::int32_t out_length = u_strToUpper(out, 16, in, in_length, "", &status);
    char bytes[64];
    std::int32_t written = 0;
    if (U_SUCCESS(status)) u_strToUTF8(bytes, sizeof bytes, &written, out, out_length, &status);
    if (U_FAILURE(status)) return utf8_of(c);
    return std::string(bytes, static_cast<std::size_t>(written));
}

}  // namespace

Look look(const client::Status& status, std::uint64_t waited) {
    Look page;
    if (status.reach != Reach::Up || !status.info) {
        page.note = unusable_note(status.reach);
        page.detail = page.note;
        return page;
    }

    const client::Info& info = *status.info;
    page.address = host_of(info.server);
    if (!info.linked) {
        show(page, "Sign in to start", "Not set up", LookTone::NotSetUp, LookKind::NotSetUp,
             info.link == "revoked"
                 ? "This computer was removed from your panel. Sign in to link it again."
                 : "Then you can open this computer from any browser.");
        return page;
    }
    if (info.state != SwitchState::On) {
        show(page, "Off", "Off", LookTone::Off, LookKind::Off, "Nobody can open this computer.");
        page.offer = Command::TurnOn;
        return page;
    }

    page.offer = Command::TurnOff;
    if (info.link == "connected") {
        if (info.sessions.empty()) {
            show_ready(page);
            return page;
        }
        show(page, "In use", "In use", LookTone::InUse, LookKind::InUse,
             "Someone is seeing and using this screen.");
        page.viewers.reserve(info.sessions.size());
        for (const client::Session& session : info.sessions)
            page.viewers.push_back(who_of(session));
    } else if (info.link == "update_needed") {
        show(page, "Update needed", "Cannot be reached", LookTone::Trouble, LookKind::Unreachable,
             "This app is too old for the server. Install the newest version.");
    } else if (waited < 60) {
        show_ready(page);
    } else {
        show_unreachable(page, info.cause);
    }
    return page;
}

std::string viewer_line(const Who& who) {
    return who.name + " someone is seeing and using this screen";
}

std::string initial_of(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int64_t>(name.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && alphanumeric(c)) return upper_of(c);
    }
    return "?";
}

std::string_view host_of(std::string_view address) {
    if (address.starts_with("https://")) {
        address.remove_prefix(8);
    } else if (address.starts_with("http://")) {
        address.remove_prefix(7);
    }
    while (address.ends_with('/')) address.remove_suffix(1);
    return address;
}

std::string shown_whole(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (std::int64_t i = 0; i < length;) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Ill-formed bytes (c < 0) cannot be shown either.
        if (c >= 0 && !hidden(c)) out.append(text, start, i - start);
    }
    return out;
}

std::string shown(std::string_view text) {
    std::string out = shown_whole(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    const auto length = static_cast<std::int64_t>(out.size());
    std::int64_t end = 0;
    for (int kept = 0; kept < 64 && end < length; ++kept) U8_FWD_1(bytes, end, length);
    out.resize(end);
    return out;
}

std::string_view name_of(LookTone value) {
    switch (value) {
        case LookTone::NotSetUp:
            return "NotSetUp";
        case LookTone::Ready:
            return "Ready";
        case LookTone::InUse:
            return "InUse";
        case LookTone::Off:
            return "Off";
        case LookTone::Trouble:
            return "Trouble";
    }
    return "?";
}

std::string_view name_of(LookKind value) {
    switch (value) {
        case LookKind::NotSetUp:
            return "NotSetUp";
        case LookKind::Ready:
            return "Ready";
        case LookKind::InUse:
            return "InUse";
        case LookKind::Off:
            return "Off";
        case LookKind::Unreachable:
            return "Unreachable";
        case LookKind::NotRunning:
            return "NotRunning";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, LookTone value) {
    return out << name_of(value);
}
std::ostream& operator<<(std::ostream& out, LookKind value) {
    return out << name_of(value);
}

}  // namespace tonvira::window
