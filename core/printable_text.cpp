#include "core/printable_text.h"

#include <utility>

namespace tarvelin {
namespace {

// The characters that are valid UTF-8 and still never shown as they are, as ranges of code
// points: C1 controls, and those that reorder, hide or break the text around them.
constexpr std::pair<char32_t, char32_t> kHidden[] = {
    {0x80, 0x9f},       // C1 controls
    {0xad, 0xad},       // soft hyphen
    {0x61c, 0x61c},     // Arabic letter mark
    {0x180e, 0x180e},   // Mongolian vowel separator
    {0x200b, 0x200f},   // zero-width space, non-joiner, joiner; left-to-right, right-to-left mark
    {0x2028, 0x202e},   // line and paragraph separators; embeddings, overrides and their end
    {0x2060, 0x2064},   // word joiner and the invisible operators
    {0x2066, 0x206f},   // isolates and their end; the deprecated format characters
    {0xfeff, 0xfeff},   // zero-width no-break space (byte-order mark)
    {0xfff9, 0xfffb},   // interlinear annotation
    {0xe0000, 0xe007f}, // tag characters
};

bool hidden(char32_t code) {
    for (const auto& [first, last] : kHidden) {
        if (code >= first && code <= last) {
            return true;
        }
    }
    return false;
}

// The length of the shortest-form UTF-8 sequence at `at` and its code point, or 0.
std::size_t utf8At(std::string_view text, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong form
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    }
    if (length == 0 || at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i > 1 && (byte(i) < 0x80 || byte(i) > 0xbf)) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3f);
    }
    return length;
}

// The value of the hexadecimal digit `c`, or -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::size_t printableAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return lead >= 0x20 && lead < 0x7f ? 1 : 0;
    }
    char32_t code = 0;
    const std::size_t length = utf8At(text, at, code);
    return length != 0 && !hidden(code) ? length : 0;
}

void appendOneLine(std::string& out, std::string_view bytes, std::size_t& at) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (bytes[at] == '\\') {
        out.append("\\\\");
        ++at;
        return;
    }
    if (const std::size_t length = printableAt(bytes, at); length != 0) {
        out.append(bytes.substr(at, length));
        at += length;
        return;
    }
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    out.append({'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]});
}

std::string oneLine(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        appendOneLine(out, bytes, at);
    }
    return out;
}

std::optional<std::string> fromOneLine(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes.push_back(text[at]);
        } else if (at + 1 < text.size() && text[at + 1] == '\\') {
            bytes.push_back('\\');
            ++at;
        } else if (at + 3 < text.size() && text[at + 1] == 'x' && hexValue(text[at + 2]) >= 0 &&
                   hexValue(text[at + 3]) >= 0) {
            bytes.push_back(
                static_cast<char>(hexValue(text[at + 2]) * 16 + hexValue(text[at + 3])));
            at += 3;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace tarvelin
