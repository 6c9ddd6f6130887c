// Any bytes as an answer line, read twice: by `parse` and by RapidJSON, a
// JSON parser of another lineage that only this target uses. Both must agree
// whether the line is an answer and, when it is, on its kind and on the
// members that decide it. The answer rules are worked out afresh on
// RapidJSON's value; where the two part by design is listed in one place,
// above `oracle`.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "invariants.hpp"
#include "core/client.hpp"

namespace {

using namespace tonvira;

// What the two readers must agree on.
struct Verdict {
    std::string kind = "error";  // or "state", "info", "refused"
    std::string state;           // the switch word of a state or info answer
    bool viewing = false;        // state answers only
    bool linked = false;         // state and info answers
    std::string reason;          // refusals only
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

std::string word_of(model::SwitchState state) {
    switch (state) {
        case model::SwitchState::On:
            return "on";
        case model::SwitchState::Paused:
            return "paused";
        case model::SwitchState::Off:
            return "off";
    }
    return "?";
}

Verdict ours(std::string_view line) {
    Verdict verdict;
    const client::Outcome outcome = client::parse(line);
    const auto* answer = std::get_if<client::Answer>(&outcome);
    if (!answer) return verdict;
    if (const auto* state = std::get_if<client::State>(answer)) {
        verdict.kind = "state";
        verdict.state = word_of(state->snapshot.state);
        verdict.viewing = state->snapshot.viewing;
        verdict.linked = state->snapshot.linked;
    } else if (const auto* info = std::get_if<client::Info>(answer)) {
        verdict.kind = "info";
        verdict.state = word_of(info->state);
        verdict.linked = info->linked;
    } else {
        verdict.kind = "refused";
        verdict.reason = std::get<client::Refused>(*answer).reason;
    }
    return verdict;
}

using Value = rapidjson::Value;

std::string_view text_of(const Value& string) {
    return {string.GetString(), string.GetStringLength()};
}

// The last member of that name, as the answer rules take duplicates.
const Value* last_member(const Value& object, std::string_view name) {
    const Value* found = nullptr;
    for (const auto& member : object.GetObject()) {
        if (text_of(member.name) == name) found = &member.value;
    }
    return found;
}

bool flag(const Value& object, std::string_view name) {
    const Value* value = last_member(object, name);
    return value && value->IsBool() && value->GetBool();
}

// The answer rules, written afresh on RapidJSON's value.
Verdict answer_of(const Value& value) {
    Verdict verdict;
    if (!value.IsObject()) return verdict;
    const Value* kind = last_member(value, "t");
    if (!kind || !kind->IsString()) return verdict;
    if (text_of(*kind) == "refused") {
        const Value* reason = last_member(value, "reason");
        verdict.kind = "refused";
        if (reason && reason->IsString()) verdict.reason = text_of(*reason);
        return verdict;
    }
    if (text_of(*kind) != "state" && text_of(*kind) != "info") return verdict;
    const Value* state = last_member(value, "state");
    if (!state || !state->IsString()) return verdict;
    const std::string_view word = text_of(*state);
    if (word != "on" && word != "paused" && word != "off") return verdict;
    verdict.kind = text_of(*kind);
    verdict.state = word;
    verdict.linked = flag(value, "linked");
    if (verdict.kind == "state") verdict.viewing = flag(value, "viewing");
    return verdict;
}

// Where the two readers part by design, every case in this one place. On
// any other line they must agree exactly.
//
// 1. A lone low surrogate escape ("\udc00" with no high half before it). The
//    rules keep every text UTF-8, so `parse` refuses it; RapidJSON checks a
//    high half for its partner but stores a lone low half as the three bytes
//    ED B0..BF .., which are no UTF-8. A lone high half both refuse.
// 2. A number that rounds beyond the largest double ("1e309",
//    "1.7976931348623159e308"). The client's reader refuses it, a limit on
//    number size that the rules leave to the reader; RapidJSON refuses some
//    of these too but reads others as the largest double.
// 3. A number within a double's range that RapidJSON cannot read: digits
//    that pass a double's range before the exponent brings them back ("1",
//    400 zeros, "e-300"), or a huge exponent on zero ("0e340000000").
//    RapidJSON refuses it as too big, `parse` reads it. The oracle reads such
//    a number as 0 instead, which changes nothing the answer rules look at.
//
// The answer rules themselves (an object, a string `t` of a known kind, a
// known `state`, the last of duplicate members) are not excused here but
// worked out on RapidJSON's value in `answer_of`. Not listed, because the two
// already agree: a leading byte-order mark, which JSON text never begins
// with and RapidJSON refuses as `parse` does; comments, trailing commas, NaN
// and Infinity, which neither reads; a raw NUL anywhere (see `oracle`).

// Case 1: whether any string, name or value, came out of RapidJSON as
// something other than UTF-8. It checks the line's own bytes, so only an
// escape can make one.
bool holds_lone_surrogate(const Value& root) {
    std::vector<const Value*> left{&root};
    while (!left.empty()) {
        const Value& value = *left.back();
        left.pop_back();
        if (value.IsString() && !fuzz::valid_utf8(text_of(value))) return true;
        if (value.IsArray()) {
            for (const Value& element : value.GetArray()) left.push_back(&element);
        } else if (value.IsObject()) {
            for (const auto& member : value.GetObject()) {
                if (!fuzz::valid_utf8(text_of(member.name))) return true;
                left.push_back(&member.value);
            }
        }
    }
    return false;
}

// Case 2: whether a JSON number rounds beyond the largest double.
bool beyond_double(const std::string& literal) {
    return std::isinf(std::strtod(literal.c_str(), nullptr));
}

// Case 3: the length of the JSON number that begins at `at`, or 0 when none
// does or when more of one follows it (as "e-300" after "1e-300"), which
// would join the 0 put in its place.
std::size_t number_at(std::string_view text, std::size_t at) {
    std::size_t i = at;
    const auto is = [&](char c) { return i < text.size() && text[i] == c; };
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (is('-')) ++i;
    if (is('0')) {
        ++i;
    } else if (!digits()) {
        return 0;
    }
    if (is('.') && (++i, !digits())) return 0;
    if (is('e') || is('E')) {
        ++i;
        if (is('+') || is('-')) ++i;
        if (!digits()) return 0;
    }
    if (i < text.size() && std::string_view("0123456789.eE+-").find(text[i]) != text.npos) {
        return 0;
    }
    return i - at;
}

// Keeps the text of every number, as RapidJSON found it.
struct Numbers : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Numbers> {
    std::vector<std::string> literals;
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        literals.emplace_back(text, length);
        return true;
    }
};

// RapidJSON's reading: exactly the line's bytes, checked as UTF-8, one value
// and nothing after it. Its memory stream gives a NUL byte for the end of
// its input, as the client's reader did, so a NUL after the value would
// pass unless the oracle also checks that it read every byte.
Verdict oracle(std::string_view line, std::string& why) {
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    std::string text(line);
    Numbers numbers;
    for (;;) {
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(text.data(), text.size());
        numbers.literals.clear();
        const rapidjson::ParseResult result =
            reader.Parse<flags | rapidjson::kParseNumbersAsStringsFlag>(stream, numbers);
        if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
            const std::size_t length = number_at(text, result.Offset());
            if (length > 0 && !beyond_double(text.substr(result.Offset(), length))) {
                text.replace(result.Offset(), length, "0");  // case 3
                continue;
            }
        }
        if (result.IsError()) {
            why = rapidjson::GetParseError_En(result.Code());
            why += " at " + std::to_string(result.Offset());
            return Verdict{};
        }
        if (stream.Tell() != text.size()) {
            why = "a NUL at " + std::to_string(stream.Tell());
            return Verdict{};
        }
        break;
    }
    for (const std::string& literal : numbers.literals) {
        if (beyond_double(literal)) {
            why = "a number beyond a double: " + literal;  // case 2
            return Verdict{};
        }
    }
    rapidjson::Document document;
    document.Parse<flags>(text.data(), text.size());
    if (document.HasParseError()) fuzz::fail("RapidJSON refuses the line the second time");
    if (holds_lone_surrogate(document)) {
        why = "a lone surrogate escape";  // case 1
        return Verdict{};
    }
    why = "one JSON value";
    return answer_of(document);
}

void print(const char* who, const Verdict& verdict) {
    std::fprintf(stderr, "%s: %s state=\"%s\" viewing=%d linked=%d reason=%zu bytes\n", who,
                 verdict.kind.c_str(), verdict.state.c_str(), verdict.viewing, verdict.linked,
                 verdict.reason.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string why;
    const Verdict expected = oracle(line, why);
    const Verdict got = ours(line);
    if (got != expected) {
        print("parse", got);
        print("RapidJSON", expected);
        std::fprintf(stderr, "RapidJSON: %s\n", why.c_str());
        fuzz::fail("parse and RapidJSON disagree");
    }
    return 0;
}
