// The SVG pictures against the drawn ones: each document is read and filled
// the way the SVG format defines it, by a rasteriser of its own here that
// shares nothing with the module's geometry, and compared with draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/icon.hpp"

namespace tonvira::icon {
namespace {

using model::IconKind;

struct Point {
    double x;
    double y;
};
// Closed outlines, filled together by the nonzero rule as SVG fills a shape.
using Outlines = std::vector<std::vector<Point>>;

// One element of the document: its name and attributes.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
};

struct Document {
    std::map<std::string, std::string> root;
    std::vector<Element> shapes;
    std::string error;  // empty when the text was of the expected form
};

std::map<std::string, std::string> attributes_of(const std::string& text) {
    static const std::regex attribute(R"re(([a-zA-Z:-]+)="([^"]*)")re");
    std::map<std::string, std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), attribute);
         it != std::sregex_iterator(); ++it) {
        found[(*it)[1]] = (*it)[2];
    }
    return found;
}

// The one form the pictures take: an svg root holding empty elements only.
Document parse(const std::string& text) {
    static const std::regex whole(
        R"re(<svg((?:\s+[a-zA-Z:-]+="[^"]*")*)>\n((?:\s*<[a-z]+(?:\s+[a-zA-Z:-]+="[^"]*")*/>\n)*)</svg>\n)re");
    static const std::regex element(R"re(<([a-z]+)((?:\s+[a-zA-Z:-]+="[^"]*")*)/>)re");
    Document document;
    std::smatch parts;
    if (!std::regex_match(text, parts, whole)) {
        document.error = "not an svg element of empty elements";
        return document;
    }
    document.root = attributes_of(parts[1]);
    const std::string body = parts[2];
    for (auto it = std::sregex_iterator(body.begin(), body.end(), element);
         it != std::sregex_iterator(); ++it) {
        document.shapes.push_back({(*it)[1], attributes_of((*it)[2])});
    }
    return document;
}

double number(const std::map<std::string, std::string>& attributes, const std::string& name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::nan("") : std::strtod(found->second.c_str(), nullptr);
}

// Points along an elliptical arc from `from` to `to`, as the SVG format turns
// its end points and flags into a centre and angles; the arc's own starting
// point is not repeated.
void add_arc(std::vector<Point>& out, Point from, double rx, double ry, bool large, bool sweep,
             Point to) {
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double hx = (from.x - to.x) / 2;
    const double hy = (from.y - to.y) / 2;
    // Radii too small to reach are scaled up until they just do.
    const double reach = hx * hx / (rx * rx) + hy * hy / (ry * ry);
    if (reach > 1) {
        rx *= std::sqrt(reach);
        ry *= std::sqrt(reach);
    }
    const double num = rx * rx * ry * ry - rx * rx * hy * hy - ry * ry * hx * hx;
    const double den = rx * rx * hy * hy + ry * ry * hx * hx;
    const double root = std::sqrt(std::max(0.0, num / den)) * (large == sweep ? -1 : 1);
    const double cx1 = root * rx * hy / ry;
    const double cy1 = -root * ry * hx / rx;
    const double cx = cx1 + (from.x + to.x) / 2;
    const double cy = cy1 + (from.y + to.y) / 2;
    const double ux = (hx - cx1) / rx, uy = (hy - cy1) / ry;
    const double vx = (-hx - cx1) / rx, vy = (-hy - cy1) / ry;
    const double start = std::atan2(uy, ux);
    double turn = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (!sweep && turn > 0) turn -= 2 * std::numbers::pi;
    if (sweep && turn < 0) turn += 2 * std::numbers::pi;
    const int steps = 720;
    for (int i = 1; i < steps; ++i) {
        const double angle = start + turn * i / steps;
        out.push_back({cx + rx * std::cos(angle), cy + ry * std::sin(angle)});
    }
    out.push_back(to);
}

// The outlines of path data with absolute M, L, A and Z; an empty list for
// anything else.
Outlines path_outlines(std::string_view data) {
    Outlines outlines;
    std::vector<double> args;
    char command = 0;
    Point at{0, 0};
    Point start{0, 0};
    const std::map<char, std::size_t> arity{{'M', 2}, {'L', 2}, {'A', 7}, {'Z', 0}};
    const auto finish = [&]() -> bool {
        if (command == 0) return true;
        const std::size_t n = arity.at(command);
        if (n == 0) {
            if (!args.empty()) return false;
            at = start;
        } else if (args.empty() || args.size() % n != 0) {
            return false;
        }
        for (std::size_t i = 0; n != 0 && i < args.size(); i += n) {
            const double* a = args.data() + i;
            if (command == 'M') {
                at = start = {a[0], a[1]};
                outlines.push_back({at});
            } else if (command == 'L') {
                at = {a[0], a[1]};
                outlines.back().push_back(at);
            } else {
                if (a[2] != 0) return false;  // no turned ellipses here
                add_arc(outlines.back(), at, a[0], a[1], a[3] != 0, a[4] != 0, {a[5], a[6]});
                at = {a[5], a[6]};
            }
        }
        args.clear();
        return true;
    };
    for (std::size_t i = 0; i < data.size();) {
        const char c = data[i];
        if (c == ' ' || c == ',' || c == '\n') {
            ++i;
        } else if (arity.count(c) != 0) {
            if (!finish() || (c != 'M' && outlines.empty())) return {};
            command = c;
            ++i;
        } else {
            const std::string rest(data.substr(i));
            char* end = nullptr;
            args.push_back(std::strtod(rest.c_str(), &end));
            if (end == rest.c_str()) return {};
            i += static_cast<std::size_t>(end - rest.c_str());
        }
    }
    if (!finish()) return {};
    return outlines;
}

// The outlines of one shape element, in user units; empty for anything else.
Outlines outlines_of(const Element& shape) {
    const auto& a = shape.attributes;
    if (shape.name == "circle") {
        const double cx = number(a, "cx"), cy = number(a, "cy"), r = number(a, "r");
        std::vector<Point> circle;
        for (int i = 0; i < 1440; ++i) {
            const double angle = 2 * std::numbers::pi * i / 1440;
            circle.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
        }
        return {circle};
    }
    if (shape.name == "rect") {
        const double x = number(a, "x"), y = number(a, "y");
        const double w = number(a, "width"), h = number(a, "height");
        return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
    }
    if (shape.name == "path" && a.count("d") != 0) return path_outlines(a.at("d"));
    return {};
}

// Where the line at height y lies inside the outlines by the nonzero rule.
std::vector<std::pair<double, double>> spans(const Outlines& outlines, double y) {
    std::vector<std::pair<double, int>> crossings;
    for (const auto& outline : outlines) {
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const Point a = outline[i];
            const Point b = outline[(i + 1) % outline.size()];
            if ((a.y <= y) == (b.y <= y)) continue;
            crossings.emplace_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), b.y > a.y ? 1 : -1);
        }
    }
    std::sort(crossings.begin(), crossings.end());
    std::vector<std::pair<double, double>> inside;
    int winding = 0;
    for (const auto& [x, direction] : crossings) {
        if (winding == 0) inside.emplace_back(x, x);
        winding += direction;
        if (winding == 0) inside.back().second = x;
    }
    return inside;
}

// Alphas of the shapes filled in one opaque colour at pixels a side: the
// exact covered length of each pixel on 64 lines through it.
std::vector<int> rasterise(const std::vector<Outlines>& shapes, double view, int pixels) {
    constexpr int lines = 64;
    const double scale = pixels / view;
    std::vector<double> covered(static_cast<std::size_t>(pixels * pixels));
    for (int i = 0; i < pixels; ++i) {
        for (int line = 0; line < lines; ++line) {
            const double y = (i + (line + 0.5) / lines) / scale;
            std::vector<std::pair<double, double>> all;
            for (const Outlines& shape : shapes) {
                const auto some = spans(shape, y);
                all.insert(all.end(), some.begin(), some.end());
            }
            std::sort(all.begin(), all.end());
            // Shapes in one opaque colour cover their union.
            std::vector<std::pair<double, double>> merged;
            for (const auto& span : all) {
                if (!merged.empty() && span.first <= merged.back().second) {
                    merged.back().second = std::max(merged.back().second, span.second);
                } else {
                    merged.push_back(span);
                }
            }
            for (const auto& [from_user, to_user] : merged) {
                const double from = std::max(0.0, from_user * scale);
                const double to = std::min<double>(pixels, to_user * scale);
                for (int j = static_cast<int>(from); j < pixels && j < to; ++j) {
                    const double length = std::min<double>(j + 1, to) - std::max<double>(j, from);
                    covered[static_cast<std::size_t>(i * pixels + j)] += length / lines;
                }
            }
        }
    }
    std::vector<int> alphas;
    for (double c : covered)
        alphas.push_back(static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255)));
    return alphas;
}

struct Case {
    IconKind kind;
    SvgUse use;
    std::string_view colour;
    std::string_view size;
    std::size_t shapes;
};

// Every kind as a symbolic icon, and the application's icon.
const Case cases[] = {
    {IconKind::On, SvgUse::Symbolic, "#bebebe", "16", 1},
    {IconKind::Viewing, SvgUse::Symbolic, "#bebebe", "16", 2},
    {IconKind::Paused, SvgUse::Symbolic, "#bebebe", "16", 3},
    {IconKind::Off, SvgUse::Symbolic, "#bebebe", "16", 2},
    {IconKind::Down, SvgUse::Symbolic, "#bebebe", "16", 1},
    {IconKind::On, SvgUse::Application, "#000000", "128", 1},
};

// The drawing's soft edge is a ramp one pixel wide across the edge: the
// exact covered area for an edge along a row or column, within 0.045 (12 of
// 255) of it for a slanted or curved one. Where two edges meet, draw takes
// the smaller or the larger of two ramps a and b where the area is nearer ab
// or a + b - ab, a quarter (64 of 255) apart at most: at the bars' corners
// at a side that does not put them on pixel borders, and where Off's stroke
// ends on its circle or crosses its ring. The rasteriser's 64 lines a pixel
// add at most 2. A shape half a pixel out of place is 128 out along its whole
// edge, and at 144 pixels a side that is an eighth of a unit. Smaller slips
// show in the total: the ramp overstates the area inside a curve by a little,
// and the totals agree within 0.2 % and one pixel's worth.
TEST(SvgTest, FillsTheShapesOfTheDrawing) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.kind << (c.use == SvgUse::Symbolic ? " symbolic" : " app"));
        const Document document = parse(svg(c.kind, c.use));
        ASSERT_EQ(document.error, "");
        // Hosts recolour circle, rect and path by their fill; a stroke, an
        // opacity or a style of our own would escape them.
        EXPECT_EQ(document.root,
                  (std::map<std::string, std::string>{{"xmlns", "http://www.w3.org/2000/svg"},
                                                      {"width", std::string(c.size)},
                                                      {"height", std::string(c.size)},
                                                      {"viewBox", "0 0 36 36"}}));
        ASSERT_EQ(document.shapes.size(), c.shapes);
        std::vector<Outlines> shapes;
        for (const Element& shape : document.shapes) {
            EXPECT_TRUE(shape.name == "circle" || shape.name == "rect" || shape.name == "path")
                << shape.name;
            EXPECT_EQ(shape.attributes.at("fill"), c.colour) << shape.name;
            for (const auto& [name, value] : shape.attributes) {
                static const std::vector<std::string> geometry{"cx",    "cy",     "r", "x",   "y",
                                                               "width", "height", "d", "fill"};
                EXPECT_NE(std::find(geometry.begin(), geometry.end(), name), geometry.end())
                    << shape.name << " has " << name;
            }
            shapes.push_back(outlines_of(shape));
            ASSERT_FALSE(shapes.back().empty()) << shape.name << " has no outline";
        }
        for (int pixels : {16, 36, 144}) {
            SCOPED_TRACE(testing::Message() << "at " << pixels);
            const std::vector<int> filled = rasterise(shapes, 36, pixels);
            const std::vector<std::uint8_t> drawn = draw(c.kind, pixels);
            int worst = 0;
            long filled_sum = 0;
            long drawn_sum = 0;
            for (std::size_t p = 0; p < filled.size(); ++p) {
                worst = std::max(worst, std::abs(filled[p] - drawn[p * 4 + 3]));
                filled_sum += filled[p];
                drawn_sum += drawn[p * 4 + 3];
            }
            EXPECT_LE(worst, 66);
            EXPECT_LE(std::abs(filled_sum - drawn_sum), drawn_sum / 500 + 255);
        }
    }
}

}  // namespace
}  // namespace tonvira::icon
