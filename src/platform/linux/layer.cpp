// The AppKit-shaped classes of the Linux layer, registered before main, and
// the C functions the front end calls in place of the system frameworks'.
// Objects keep their state in memory, where tests read it back; nothing is
// shown on a desktop yet. Failures give nil, never an exception.
#include "platform/linux/layer.hpp"

#include <objc/message.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "menu/objc.hpp"
#include "platform/linux/object.hpp"

namespace tonvira::platform {
namespace {

using objc::sel;
using objc::send;

// The registered classes; Nil for any that could not be made.
struct Classes {
    Class object = Nil;
    Class string = Nil;
    Class data = Nil;
    Class image = Nil;
};
Classes classes;

std::atomic<bool> desktop_session{false};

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

bool register_classes() {
    Class root = define_root();
    if (!root) return false;
    classes.object = root;
    classes.string = define_class<StringBody>("NSString", root);
    classes.data = define_class<DataBody>("NSData", root);
    classes.image = define_class<ImageBody>("NSImage", root);
    for (Class each : {classes.string, classes.data, classes.image}) {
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

    return true;
}

// The front end looks its classes up by name, so they are registered before main.
[[maybe_unused]] const bool registered = register_classes();

}  // namespace

void set_desktop_session(bool present) {
    desktop_session.store(present);
}

Pixels pixels(id image) {
    if (!is_kind(image, classes.image)) return {};
    const auto& decoded = body<ImageBody>(image);
    return {decoded.rgba, decoded.width, decoded.height};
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
    if (!tonvira::platform::desktop_session.load()) return nullptr;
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
