// Any bytes as an answer line: parse must return a value, never throw, and
// every value must hold to the invariants.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invariants.hpp"
#include "core/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonvira;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    client::Outcome outcome;
    try {
        outcome = client::parse(text);
    } catch (...) {
        fuzz::fail("parse threw");
    }
    fuzz::check(outcome);
    return 0;
}
