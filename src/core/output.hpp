// Writing the program's own texts to its streams: the one way the program's
// entry and the front end write a line, so that every mode's output goes out
// whole, byte for byte.
#pragma once

#include <cstdio>
#include <string_view>

namespace tonvira::output {

// Writes `text` as it is; whether it reached the stream shows in ferror.
void write(std::FILE* stream, std::string_view text);

}  // namespace tonvira::output
