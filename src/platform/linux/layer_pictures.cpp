// The layer's NSImage: a PNG decoded to RGBA pixels, with the template flag
// and the size in points that AppKit keeps beside them.
#include <png.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "menu/objc.hpp"
#include "platform/linux/layer.hpp"
#include "platform/linux/layer_parts.hpp"
#include "platform/linux/object.hpp"

namespace tonvira::platform {
namespace layer {
namespace {

// After a successful decode rgba holds width * height * 4 bytes. The size in points is separate:
// setting it never resamples the pixels.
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
    // libpng refuses to begin a read on a png_image whose version is not set.
    PngReader() { image_.version = PNG_IMAGE_VERSION; }
    // Frees what a begun read still holds, so decode can return early at each check without
    // cleaning up.
    ~PngReader() { png_image_free(&image_); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool decode(const std::vector<std::uint8_t>& file, ImageBody& into) {
        // This step reads only the header, which gives width and height before memory for the
        // pixels is taken.
        if (file.empty() || !png_image_begin_read_from_memory(&image_, file.data(), file.size()))
            return false;
        image_.format = PNG_FORMAT_RGBA;
        // Widened to 64 bits before multiplying, so big header values cannot wrap to a small
        // number. 4096 x 4096 gives 67,108,864 bytes, exactly the limit and still accepted; one
        // more column is refused.
        const std::uint64_t bytes = std::uint64_t{image_.width} * image_.height * 4;
        if (bytes == 0 || bytes > largest_picture) return false;
        // Decoded into a local buffer, so a picture that breaks off half way leaves the image body
        // untouched.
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
    // A failed initialiser gives up the object it was called on, so callers must go on with the
    // returned id and not the one they allocated.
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

}  // namespace

bool register_pictures(Class root) {
    classes.image = define_class<ImageBody>("NSImage", root);
    if (!classes.image) return false;
    add_method(classes.image, "initWithData:", &image_init, "@@:@");
    add_method(classes.image, "setTemplate:", &image_set_template, "v@:C");
    add_method(classes.image, "isTemplate", &image_is_template, "C@:");
    add_method(classes.image, "setSize:", &image_set_size, "v@:{_NSSize=dd}");
    add_method(classes.image, "size", &image_size, "{_NSSize=dd}@:");
    return true;
}

}  // namespace layer

Pixels pixels(id image) {
    // The kind is checked first because body reads the object's storage as an ImageBody whatever
    // it is given.
    if (!is_kind(image, layer::classes.image)) return {};
    const auto& decoded = body<layer::ImageBody>(image);
    return {decoded.rgba, decoded.width, decoded.height};
}

}  // namespace tonvira::platform
