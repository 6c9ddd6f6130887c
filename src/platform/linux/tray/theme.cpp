// The panel's shade from theme names and LXQt's files; the installed status icons.
#include "platform/linux/tray/theme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tonvira::platform::tray::theme {
namespace {

// Settings files and style sheets are small; a larger one is not read.
constexpr std::size_t largest_file = 256 * 1024;

// Relative luminance at which a colour stands as far from black as from
// white: (L + 0.05) / 0.05 = 1.05 / (L + 0.05).
constexpr double mid_grey = 0.179;

// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a byte
// above 127 becomes where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The result is a view into the caller's text, not a copy, so it lasts only as long as that text.
// Text that is all blanks gives an empty view.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Gives nullopt when the path cannot be opened, is not a regular file or is over the limit. An
// empty file gives an empty string, so callers can tell "nothing there" from "nothing in it".
std::optional<std::string> read_file(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The kind and size are
    // then checked on the descriptor itself, so they belong to the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat facts {};
    std::optional<std::string> text;
    if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size >= 0 &&
        static_cast<std::size_t>(facts.st_size) <= largest_file) {
        std::string bytes(static_cast<std::size_t>(facts.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // An error, or an end of file sooner than the size promised, stops the loop; the
            // resize below then keeps only the bytes that arrived.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

// Undoes the sRGB curve for one channel from 0 to 255, giving 0 to 1. For example 128 is 0.502 of
// the range but only about 0.216 in linear light.
double linear(double channel) {
    channel /= 255;
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Against mid_grey, an even grey of
// 117 (about 0.178) falls on the dark side and one of 118 (about 0.181) on the light side.
double luminance(double r, double g, double b) {
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The luminances of the colours written in a declaration's value.
std::vector<double> colours_in(std::string_view value) {
    // The value must be in lower case already, as the function names are matched exactly;
    // of_panel_style sees to that. Whatever is not recognised as a colour is stepped over one
    // character at a time.
    std::vector<double> found;
    for (std::size_t at = 0; at < value.size();) {
        if (value[at] == '#') {
            std::size_t digits = 0;
            while (at + 1 + digits < value.size() && hex_digit(value[at + 1 + digits]) >= 0)
                ++digits;
            // Reads the channel at `index` in digits of `width` each, all of them already known to
            // be hex. A single digit stands for itself doubled: "a" is 10 * 17 = 170, the same as
            // "aa".
            const auto channel = [&](std::size_t index, std::size_t width) {
                int v = 0;
                for (std::size_t k = 0; k < width; ++k)
                    v = v * 16 + hex_digit(value[at + 1 + index * width + k]);
                return width == 1 ? v * 17 : v;
            };
            if (digits == 3) {
                found.push_back(luminance(channel(0, 1), channel(1, 1), channel(2, 1)));
            } else if (digits == 6) {
                found.push_back(luminance(channel(0, 2), channel(1, 2), channel(2, 2)));
            } else if (digits == 8) {  // alpha first
                // Channel 0 is the alpha and is left out, so "#80ff0000" counts as plain red.
                found.push_back(luminance(channel(1, 2), channel(2, 2), channel(3, 2)));
            }
            // The whole run of digits is passed, also when its length matched no form and gave no
            // colour.
            at += 1 + digits;
            continue;
        }
        if (value.substr(at, 4) == "rgb(" || value.substr(at, 5) == "rgba(") {
            // Going just past the bracket serves both spellings, and it guarantees progress even
            // when no number follows.
            at = value.find('(', at) + 1;
            double channels[3] = {};
            int read = 0;
            while (read < 3 && at < value.size()) {
                while (at < value.size() && (value[at] == ' ' || value[at] == ',')) ++at;
                double number = 0;
                const auto [end, error] =
                    std::from_chars(value.data() + at, value.data() + value.size(), number);
                // With fewer than three numbers no colour is recorded, and the outer scan carries
                // on from where parsing stopped. An alpha after the third number is not read here
                // either; the outer scan walks over it.
                if (error != std::errc()) break;
                at = static_cast<std::size_t>(end - value.data());
                if (at < value.size() && value[at] == '%') {
                    // Percentages are brought to the 0 to 255 scale: 50% becomes 127.5.
                    number *= 2.55;
                    ++at;
                }
                channels[read++] = std::clamp(number, 0.0, 255.0);
            }
            if (read == 3) found.push_back(luminance(channels[0], channels[1], channels[2]));
            continue;
        }
        ++at;
    }
    return found;
}

// The fallback serves for an unset or empty variable and also when no entry is absolute. For
// example "/a::b:/c" gives "/a" and "/c", while "b" alone gives the fallback.
std::vector<std::string> split_dirs(const char* value, std::vector<std::string> fallback) {
    if (!value || !*value) return fallback;
    std::vector<std::string> dirs;
    std::string_view rest = value;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Relative entries are invalid and left out.
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs.empty() ? fallback : dirs;
}

}  // namespace

Tone of_theme_name(std::string_view name) {
    if (trim(name).empty()) return Tone::Unknown;
    return lower(name).find("dark") != std::string::npos ? Tone::Dark : Tone::Light;
}

Tone of_text_colour(double red, double green, double blue) {
    return luminance(red, green, blue) > mid_grey ? Tone::Dark : Tone::Light;
}

std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                     std::string_view key) {
    // Overwritten at each match instead of returned at the first, so the last one in the text
    // wins, even across repeated sections. A key with nothing after its "=" gives an empty string,
    // not nullopt.
    std::optional<std::string> value;
    bool inside = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // A malformed header such as "[General" ends the section before it and opens none, so
            // the keys below it are ignored.
            inside = line.size() >= 2 && line.back() == ']' &&
                     line.substr(1, line.size() - 2) == section;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inside || equals == std::string_view::npos || trim(line.substr(0, equals)) != key)
            continue;
        // The split is at the first "=", so the value may hold more of them. The size test below
        // leaves a lone quote as it is.
        std::string_view found = trim(line.substr(equals + 1));
        if (found.size() >= 2 && found.front() == '"' && found.back() == '"')
            found = found.substr(1, found.size() - 2);
        value = std::string(found);
    }
    return value;
}

Tone of_panel_style(std::string_view qss) {
    // Comments out first, so that a rule in one says nothing.
    std::string text;
    for (std::size_t at = 0; at < qss.size();) {
        if (qss.substr(at, 2) == "/*") {
            const std::size_t close = qss.find("*/", at + 2);
            // A comment that is never closed swallows the rest of the sheet.
            if (close == std::string_view::npos) break;
            at = close + 2;
        } else {
            text.push_back(qss[at++]);
        }
    }
    const std::string_view sheet = text;
    for (std::size_t from = 0; from < sheet.size();) {
        const std::size_t open = sheet.find('{', from);
        if (open == std::string_view::npos) break;
        const std::size_t close = sheet.find('}', open);
        if (close == std::string_view::npos) break;
        // The selector is everything since the last closing brace. Blocks are taken as flat: the
        // first "}" after the "{" ends one.
        const std::string_view selector = trim(sheet.substr(from, open - from));
        const std::string_view block = sheet.substr(open + 1, close - open - 1);
        from = close + 1;
        // Both names must be in the selector, and a rule for a list of selectors, with a comma, is
        // passed over.
        if (selector.find("LXQtPanel") == std::string_view::npos ||
            selector.find("#BackgroundWidget") == std::string_view::npos ||
            selector.find(',') != std::string_view::npos)
            continue;
        for (std::string_view rest = block; !rest.empty();) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view declaration = rest.substr(0, semicolon);
            rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
            const std::size_t colon = declaration.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view property = trim(declaration.substr(0, colon));
            // The first background declaration found in a matching rule decides the result. A
            // matching rule without one leaves the search to go on to later rules.
            if (property != "background" && property != "background-color") continue;
            const std::string value = lower(declaration.substr(colon + 1));
            // A palette colour is not known here, so it makes the answer Unknown even when literal
            // colours stand beside it.
            if (value.find("palette(") != std::string::npos) return Tone::Unknown;
            const std::vector<double> colours = colours_in(value);
            if (colours.empty()) return Tone::Unknown;
            double sum = 0;
            for (const double each : colours) sum += each;
            // A gradient is judged by its mean: stops of #000 and #fff give (0 + 1) / 2 = 0.5,
            // which is Light.
            return sum / static_cast<double>(colours.size()) < mid_grey ? Tone::Dark : Tone::Light;
        }
    }
    return Tone::Unknown;
}

Places places_from_environment() {
    const char* home = std::getenv("HOME");
    // A relative HOME is treated like none. The user's own directories may then come out empty,
    // which the readers of Places take as "no such directory" and skip.
    const std::string home_dir = home && *home == '/' ? home : "";
    const auto own = [&](const char* variable, const char* under_home) {
        const char* value = std::getenv(variable);
        if (value && *value == '/') return std::string(value);
        return home_dir.empty() ? std::string() : home_dir + under_home;
    };
    return Places{own("XDG_CONFIG_HOME", "/.config"),
                  split_dirs(std::getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"}),
                  own("XDG_DATA_HOME", "/.local/share"),
                  split_dirs(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"})};
}

bool has_status_icon(const Places& places, std::string_view name) {
    // An icon's name is a file's: nothing that climbs out of the theme.
    if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.')
        return false;
    std::vector<std::string> dirs;
    // An empty data_home would turn into a path from the root, "/icons/...", so it is left out.
    if (!places.data_home.empty()) dirs.push_back(places.data_home);
    dirs.insert(dirs.end(), places.data_dirs.begin(), places.data_dirs.end());
    for (const std::string& dir : dirs) {
        const std::string path =
            dir + "/icons/hicolor/scalable/status/" + std::string(name) + ".svg";
        struct stat about {};
        // stat follows symbolic links, so a link to a regular file counts as installed, and a
        // dangling one does not.
        if (::stat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode)) return true;
    }
    return false;
}

namespace {

// A colour scheme's "R,G,B" (or "R,G,B,A"), each 0 to 255, as its luminance.
std::optional<double> luminance_of_triple(std::string_view text) {
    double channels[3] = {};
    for (int read = 0; read < 3; ++read) {
        text = trim(text);
        int number = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Whole numbers only: in "12.5,0,0" the parse stops after 12, and the missing comma then
        // rejects the text. "49,54,59" passes and gives about 0.036, a dark shade.
        if (error != std::errc() || number < 0 || number > 255) return std::nullopt;
        channels[read] = number;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        text = trim(text);
        if (read < 2) {
            if (text.empty() || text.front() != ',') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    // After the third number only a comma may follow; what comes behind it is not checked.
    if (!text.empty() && text.front() != ',') return std::nullopt;
    return luminance(channels[0], channels[1], channels[2]);
}

}  // namespace

Tone of_kde(const Places& places) {
    // The order matters: the user's file goes in first, then the system's in their given order,
    // and the lookup below takes the first that has the key.
    std::vector<std::string> texts;
    if (!places.config_home.empty()) {
        if (auto text = read_file(places.config_home + "/kdeglobals")) texts.push_back(*text);
    }
    for (const std::string& dir : places.config_dirs) {
        if (auto text = read_file(dir + "/kdeglobals")) texts.push_back(*text);
    }
    // Each key from the first file that has it, as KDE merges them.
    const auto first = [&](std::string_view section, std::string_view key) {
        for (const std::string& text : texts) {
            if (auto value = ini_value(text, section, key)) return value;
        }
        return std::optional<std::string>();
    };
    // Window is looked for in every file before Header is tried in any.
    for (const char* section : {"Colors:Window", "Colors:Header"}) {
        const auto value = first(section, "BackgroundNormal");
        if (!value) continue;
        const std::optional<double> shade = luminance_of_triple(*value);
        // A value that is there but malformed ends the search; neither the next section nor the
        // scheme's name is tried.
        if (!shade) return Tone::Unknown;
        return *shade < mid_grey ? Tone::Dark : Tone::Light;
    }
    if (const auto name = first("General", "ColorScheme")) return of_theme_name(*name);
    return Tone::Unknown;
}

Tone of_lxqt(const Places& places) {
    std::vector<std::string> configs;
    if (!places.config_home.empty()) configs.push_back(places.config_home + "/lxqt/lxqt.conf");
    for (const std::string& dir : places.config_dirs) configs.push_back(dir + "/lxqt/lxqt.conf");
    for (const std::string& dir : places.data_dirs) configs.push_back(dir + "/lxqt/lxqt.conf");
    std::optional<std::string> name;
    for (const std::string& path : configs) {
        if (const auto text = read_file(path)) name = ini_value(*text, "General", "theme");
        // A file that lacks the key, or leaves it empty, passes the choice on to the next one. The
        // loop can also run out with no usable name, which the check below catches.
        if (name && !name->empty()) break;
    }
    // A theme's name is a directory's: nothing that climbs out of the themes.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." ||
        *name == "..")
        return Tone::Unknown;
    std::vector<std::string> data = places.data_dirs;
    // The user's directory goes in front, so a theme's style sheet there is preferred to a system
    // copy of the same name.
    if (!places.data_home.empty()) data.insert(data.begin(), places.data_home);
    for (const std::string& dir : data) {
        // The first sheet that can be read settles it, even when its answer is Unknown.
        if (const auto qss = read_file(dir + "/lxqt/themes/" + *name + "/lxqt-panel.qss"))
            return of_panel_style(*qss);
    }
    return Tone::Unknown;
}

}  // namespace tonvira::platform::tray::theme
