#include "engine/tidy_state.h"

namespace tarvelin {

void LineBuffer::assign(FileBytes bytes, std::vector<std::string_view> lines) {
    // The views point into the bytes' own storage, which moving does not relocate.
    bytes_ = std::move(bytes);
    lines_ = std::move(lines);
}

void LineBuffer::clear() {
    lines_.clear();
    lines_.shrink_to_fit();
    bytes_ = FileBytes();
}

} // namespace tarvelin
