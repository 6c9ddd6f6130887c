/*
 * Reads a delay in milliseconds from the environment in a build with TONVIRA_TEST_TIMES; otherwise
 * hands back the caller's own value.
 */
#include "platform/linux/tray/test_time.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tonvira::platform::tray {

std::chrono::milliseconds test_time(const char* name, std::chrono::milliseconds otherwise) {
#if defined(TONVIRA_TEST_TIMES)
    const char* text = std::getenv(name);
    if (!text) return otherwise;
    const std::string_view digits(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be the number: "250" gives 250 ms, while "250ms", "0" and "600001" give
    // `otherwise`.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > 600'000)
        return otherwise;
    return std::chrono::milliseconds(value);
#else
    static_cast<void>(name);
    return otherwise;
#endif
}

}  // namespace tonvira::platform::tray
