// What holds for every outcome the client returns, whatever the service sent,
// checked with code of its own rather than the client's helpers.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/client.hpp"

namespace tonvira::fuzz {

// Stops the run so that the fuzzer keeps the input; plain asserts vanish with NDEBUG.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The length of the well-formed UTF-8 character at `at`, with its code point
// in `c`, or 0 when the bytes there are not one.
inline std::size_t decode(std::string_view text, std::size_t at, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrower for some leads
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return length;
}

inline bool valid_utf8(std::string_view text) {
    char32_t c;
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        if ((n = decode(text, i, c)) == 0) return false;
    }
    return true;
}

// Control characters and bidirectional marks, which a display text never holds.
inline bool hidden(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A display text: UTF-8 without hidden characters and, when cut, at most 64 of them.
inline void check_shown(std::string_view text, bool cut, const char* what) {
    std::size_t count = 0;
    char32_t c;
    for (std::size_t i = 0, n; i < text.size(); i += n, ++count) {
        if ((n = decode(text, i, c)) == 0) fail(what);
        if (hidden(c)) fail(what);
    }
    if (cut && count > 64) fail(what);
}

inline bool word_chars(std::string_view text) {
    for (const char c : text) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!word) return false;
    }
    return true;
}

inline bool address(const std::string& text) {
    std::array<unsigned char, 16> parsed;
    const int family = text.find(':') == text.npos ? AF_INET : AF_INET6;
    return text.find('\0') == text.npos && ::inet_pton(family, text.c_str(), parsed.data()) == 1;
}

inline void check(const client::Outcome& outcome) {
    const auto* answer = std::get_if<client::Answer>(&outcome);
    if (!answer) return;
    if (const auto* state = std::get_if<client::State>(answer)) {
        if (state->snapshot.reach != model::Reach::Up) fail("a state answer that is not Up");
        return;
    }
    if (const auto* refused = std::get_if<client::Refused>(answer)) {
        if (!valid_utf8(refused->reason)) fail("reason is not UTF-8");
        return;
    }
    const auto& info = std::get<client::Info>(*answer);
    for (const std::string* text : {&info.link, &info.cause, &info.server}) {
        if (!valid_utf8(*text)) fail("an unchanged text is not UTF-8");
    }
    check_shown(info.account, true, "account");
    check_shown(info.workspace, true, "workspace");
    check_shown(info.version, true, "version");
    if (info.proxy) {
        check_shown(*info.proxy, false, "proxy");
        // Credentials keep their user name only: no ":" before the host's "@".
        const std::size_t scheme = info.proxy->find("://");
        if (scheme != std::string::npos) {
            const std::string_view rest = std::string_view(*info.proxy).substr(scheme + 3);
            const std::size_t at = rest.rfind('@');
            if (at != rest.npos && rest.substr(0, at).find(':') != rest.npos) {
                fail("proxy password");
            }
        }
    }
    if (!info.device.empty() &&
        (info.device.size() != 24 || !info.device.starts_with("d_") || !word_chars(info.device))) {
        fail("device");
    }
    for (const std::string& text : info.addresses) {
        if (!address(text)) fail("addresses");
    }
    if (!info.public_address.empty() && !address(info.public_address)) fail("public_address");
    for (const client::Session& session : info.sessions) {
        if (session.id.empty() || session.id.size() > 64 || !word_chars(session.id)) {
            fail("session id");
        }
        check_shown(session.viewer, true, "viewer");
    }
}

}  // namespace tonvira::fuzz
