// The GUI self-test: the status item made once, read back against the menu
// it should show, and taken away again.
#include "front/gui_check.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <memory>
#include <string>

#include "front/appkit.hpp"
#include "front/parts.hpp"

namespace tonvira::appkit {

using objc::Owned;

std::vector<std::string> problems_of(id status_item, const model::Menu& expected) {
    const std::string wanted(model::title_of(expected));
    std::vector<std::string> problems;
    if (id button = send(status_item, sel<"button">())) {
        id image = send(button, sel<"image">());
        if (!image) {
            problems.emplace_back("the status item has no picture");
        } else if (!send<BOOL>(image, sel<"isTemplate">())) {
            problems.emplace_back("the picture is not a template image");
        }
        const std::string tip = objc::text(send(button, sel<"toolTip">()));
        if (tip != wanted) problems.push_back("tooltip " + quote(tip) + ", want " + quote(wanted));
    } else {
        problems.emplace_back("the status item has no button");
    }
    if (id menu = send(status_item, sel<"menu">())) {
        const auto rows = send<objc::Integer>(menu, sel<"numberOfItems">());
        if (rows != static_cast<objc::Integer>(expected.rows.size())) {
            problems.push_back("the menu has " + std::to_string(rows) + " rows, want " +
                               std::to_string(expected.rows.size()));
        }
        // A menu that has rows has a first one, and every item has a title.
        std::string title;
        if (rows > 0) {
            id first =
                required(send<id, objc::Integer>(menu, sel<"itemAtIndex:">(), 0), "itemAtIndex:");
            title = objc::text(required(send(first, sel<"title">()), "title"));
        }
        if (title != wanted) {
            problems.push_back("first row " + quote(title) + ", want " + quote(wanted));
        }
    } else {
        problems.emplace_back("the status item has no menu");
    }
    return problems;
}

int gui_check() {
    const void* session = CGSessionCopyCurrentDictionary();
    if (!session) {
        // What was looked for is the platform's own, set when the program is built.
        write(stdout,
              "SKIP gui-check: no desktop session on this machine "
              "(" TONVIRA_SESSION_LOOKED_FOR "); the status item was not made\n");
        return 0;
    }
    CFRelease(session);
    if (pthread_main_np() != 1) {
        write(stderr, "gui-check: not on the main thread\n");
        return 1;
    }

    // Everything the check autoreleases goes before it returns.
    const objc::AutoreleasePool pool;
    const Owned application = Owned::retain(shared_application());
    send<BOOL, objc::Integer>(application.get(), sel<"setActivationPolicy:">(), 1);
    const Owned target = Target::make(std::make_shared<shared::Shared>());
    redraw(target.get());

    std::vector<std::string> problems;
    const model::Menu expected = model::build(model::not_answering);
    {
        const Target::Reading ui{Target::of(target.get())};
        if (!ui) {
            write(stderr, "gui-check: no status item\n");
            return 1;
        }
        problems = problems_of(ui->status_item.get(), expected);
        send<void, id>(status_bar(), sel<"removeStatusItem:">(), ui->status_item.get());
    }
    if (problems.empty()) {
        write(stdout, "gui-check ok: status item with a template picture and a menu of " +
                          std::to_string(expected.rows.size()) + " rows, read back\n");
        return 0;
    }
    for (const std::string& problem : problems) {
        write(stderr, std::string(gui_check_failure) + problem + "\n");
    }
    return 1;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        // An ill-formed byte shows as the replacement character, escaped.
        const auto category = c < 0 ? U_UNASSIGNED : static_cast<UCharCategory>(u_charType(c));
        const bool invisible = category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ||
                               category == U_SURROGATE || category == U_PRIVATE_USE_CHAR ||
                               category == U_UNASSIGNED || category == U_LINE_SEPARATOR ||
                               category == U_PARAGRAPH_SEPARATOR ||
                               (category == U_SPACE_SEPARATOR && c != ' ');
        if (invisible || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                          c < 0 ? 0xFFFDu : static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    out += '"';
    return out;
}

}  // namespace tonvira::appkit
