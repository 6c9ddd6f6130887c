#include "core/output.hpp"

namespace tonvira::output {

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace tonvira::output
