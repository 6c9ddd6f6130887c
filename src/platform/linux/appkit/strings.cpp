// The layer's NSString and NSData: UTF-8 text and bytes kept in memory.
#include <objc/runtime.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "front/objc.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"

namespace tonvira::platform::layer {
namespace {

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

}  // namespace

bool register_strings(Class root) {
    classes.string = define_class<StringBody>("NSString", root);
    classes.data = define_class<DataBody>("NSData", root);
    if (!classes.string || !classes.data) return false;

    add_method(classes.string, "initWithBytes:length:encoding:", &string_init, "@@:r^vQQ");
    add_method(classes.string, "UTF8String", &string_utf8, "r*@:");
    add_method(classes.string, "lengthOfBytesUsingEncoding:", &string_length, "Q@:Q");

    add_method(classes.data, "initWithBytes:length:", &data_init, "@@:r^vQ");
    add_method(classes.data, "bytes", &data_bytes, "r^v@:");
    add_method(classes.data, "length", &data_length, "Q@:");
    return true;
}

}  // namespace tonvira::platform::layer
