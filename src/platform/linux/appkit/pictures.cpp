// The layer's NSImage: a PNG decoded to RGBA pixels, with the template flag
// and the size in points that AppKit keeps beside them, and the same picture
// drawn at other sizes as NSBitmapImageReps; and the pictures decoded last,
// which the status item is given again and again.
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
    std::shared_ptr<const Pixels> decoded;     // never null once initialised
    std::vector<objc::Owned> representations;  // added, in order
    bool is_template = false;
    objc::Size size{};
    objc::Owned name;  // an NSString, or null
};

struct RepresentationBody : Body {
    std::shared_ptr<const Pixels> decoded;  // never null once made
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
    // Five pictures at the eight or so sizes a panel may draw them at.
    static constexpr std::size_t most = 48;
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

// The name the image is known by, here the icon themes' name of the same
// picture; images are not looked up by it.
BOOL image_set_name(id self, SEL, id name) {
    body<ImageBody>(self).name = objc::Owned::retain(name);
    return YES;
}

id image_name(id self, SEL) {
    return body<ImageBody>(self).name.get();
}

void image_set_size(id self, SEL, objc::Size size) {
    body<ImageBody>(self).size = size;
}

objc::Size image_size(id self, SEL) {
    return body<ImageBody>(self).size;
}

// The representation's own pixels; the image keeps a reference to it.
void image_add_representation(id self, SEL, id representation) {
    if (is_kind(representation, classes.bitmap_image_rep))
        body<ImageBody>(self).representations.push_back(objc::Owned::retain(representation));
}

id image_representations(id self, SEL) {
    std::vector<objc::Owned> all;
    for (const objc::Owned& each : body<ImageBody>(self).representations)
        all.push_back(objc::Owned::retain(each.get()));
    return array_of(std::move(all));
}

id representation_with_data(id cls, SEL, id data) {
    if (!is_kind(data, classes.data)) return nil;
    std::shared_ptr<const Pixels> decoded = decode(body<DataBody>(data).bytes);
    if (!decoded) return nil;
    id representation = make(reinterpret_cast<Class>(cls));
    if (!representation) return nil;
    body<RepresentationBody>(representation).decoded = std::move(decoded);
    return autorelease(representation);
}

objc::Integer representation_pixels_wide(id self, SEL) {
    return static_cast<objc::Integer>(body<RepresentationBody>(self).decoded->width);
}

objc::Integer representation_pixels_high(id self, SEL) {
    return static_cast<objc::Integer>(body<RepresentationBody>(self).decoded->height);
}

}  // namespace

bool register_pictures(Class root) {
    classes.image = define_class<ImageBody>("NSImage", root);
    classes.image_rep = define_class<RepresentationBody>("NSImageRep", root);
    if (!classes.image || !classes.image_rep) return false;
    classes.bitmap_image_rep =
        define_class<RepresentationBody>("NSBitmapImageRep", classes.image_rep);
    if (!classes.bitmap_image_rep) return false;
    add_method(classes.bitmap_image_rep, "imageRepWithData:", &representation_with_data, "@@:@",
               true);
    add_method(classes.image_rep, "pixelsWide", &representation_pixels_wide, "q@:");
    add_method(classes.image_rep, "pixelsHigh", &representation_pixels_high, "q@:");
    add_method(classes.image, "addRepresentation:", &image_add_representation, "v@:@");
    add_method(classes.image, "representations", &image_representations, "@@:");
    add_method(classes.image, "initWithData:", &image_init, "@@:@");
    add_method(classes.image, "setTemplate:", &image_set_template, "v@:C");
    add_method(classes.image, "isTemplate", &image_is_template, "C@:");
    add_method(classes.image, "setName:", &image_set_name, "C@:@");
    add_method(classes.image, "name", &image_name, "@@:");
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

std::vector<std::shared_ptr<const Pixels>> sized_pixels(id image) {
    if (!is_kind(image, layer::classes.image)) return {};
    const auto& image_body = body<layer::ImageBody>(image);
    std::vector<std::shared_ptr<const Pixels>> sizes{image_body.decoded};
    for (const objc::Owned& each : image_body.representations) {
        const auto& decoded = body<layer::RepresentationBody>(each.get()).decoded;
        const auto same = std::find_if(sizes.begin(), sizes.end(), [&](const auto& size) {
            return size->width == decoded->width && size->height == decoded->height;
        });
        if (same != sizes.end()) {
            *same = decoded;
        } else {
            sizes.push_back(decoded);
        }
    }
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        return std::pair(a->width, a->height) < std::pair(b->width, b->height);
    });
    return sizes;
}

}  // namespace tonvira::platform
