// The words of the status page, and the cleaning of service texts for display.
#pragma once

#include <string>
#include <string_view>

namespace tonvira::window {

// The text without control characters and bidirectional marks, embeddings,
// overrides and isolates, which could disguise or garble what is shown.
std::string shown_whole(std::string_view text);

// shown_whole of the text, then its first 64 characters.
std::string shown(std::string_view text);

}  // namespace tonvira::window
