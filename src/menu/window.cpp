#include "menu/window.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace tonvira::window {

namespace {

// Characters that must never reach the screen from the service: C0 and C1
// controls and the bidirectional formatting characters.
bool hidden(UChar32 c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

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

}  // namespace tonvira::window
