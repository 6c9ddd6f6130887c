// The layer's NSImage: a PNG decoded to RGBA pixels, with the template flag
// and the size in points that AppKit keeps beside them, and the few pictures
// decoded last, which the status item is given again and again.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"

namespace tonvira::platform {
namespace layer {
namespace {

struct ImageBody : Body {
    std::shared_ptr<const Pixels> decoded;  // never null once initialised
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

    std::shared_ptr<const Pixels> decode(const std::vector<std::uint8_t>& file) {
        if (file.empty() || !png_image_begin_read_from_memory(&image_, file.data(), file.size()))
            return nullptr;
        image_.format = PNG_FORMAT_RGBA;
        const std::uint64_t bytes = std::uint64_t{image_.width} * image_.height * 4;
        if (bytes == 0 || bytes > largest_picture) return nullptr;
        auto decoded = std::make_shared<Pixels>();
        decoded->rgba.resize(bytes);
        if (!png_image_finish_read(&image_, nullptr, decoded->rgba.data(), 0, nullptr))
            return nullptr;
        decoded->width = image_.width;
        decoded->height = image_.height;
        return decoded;
    }

  private:
    png_image image_{};
};

// The pictures decoded last, by their PNG bytes, the newest first. Decoding
// costs far more than comparing the bytes, and a status item shows a handful
// of pictures in turn, each handed over as new bytes. Small pictures
// only, and a few of them, so that it holds little memory.
class Recent {
  public:
    std::shared_ptr<const Pixels> decode(const std::vector<std::uint8_t>& file) {
        {
            const std::lock_guard lock(mutex_);
            const auto found = std::find_if(entries_.begin(), entries_.end(),
                                            [&](const Entry& entry) { return entry.file == file; });
            if (found != entries_.end()) {
                std::rotate(entries_.begin(), found, found + 1);
                return entries_.front().decoded;
            }
        }
        std::shared_ptr<const Pixels> decoded = PngReader().decode(file);
        if (!decoded || file.size() > largest_kept) return decoded;
        const std::lock_guard lock(mutex_);
        if (entries_.size() == most) entries_.pop_back();
        entries_.insert(entries_.begin(), Entry{file, decoded});
        return decoded;
    }

  private:
    static constexpr std::size_t most = 8;
    static constexpr std::size_t largest_kept = 64 * 1024;

    struct Entry {
        std::vector<std::uint8_t> file;
        std::shared_ptr<const Pixels> decoded;
    };
    std::mutex mutex_;  // images may be made on any thread
    std::vector<Entry> entries_;
};

std::shared_ptr<const Pixels> decode(const std::vector<std::uint8_t>& file) {
    static Recent recent;
    return recent.decode(file);
}

id image_init(id self, SEL, id data) {
    auto& image = body<ImageBody>(self);
    if (is_kind(data, classes.data)) image.decoded = decode(body<DataBody>(data).bytes);
    if (!image.decoded) {
        objc_release(self);
        return nil;
    }
    // One pixel a point until told otherwise.
    image.size = {static_cast<double>(image.decoded->width),
                  static_cast<double>(image.decoded->height)};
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
    const std::shared_ptr<const Pixels> decoded = shared_pixels(image);
    return decoded ? *decoded : Pixels{};
}

std::shared_ptr<const Pixels> shared_pixels(id image) {
    if (!is_kind(image, layer::classes.image)) return nullptr;
    return body<layer::ImageBody>(image).decoded;
}

}  // namespace tonvira::platform
