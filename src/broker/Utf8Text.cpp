#include "broker/Utf8Text.h"

#include <cstdint>

namespace vantora::broker {

namespace {

struct Sequence {
    // Bytes of one well-formed character, or of the ill-formed part to replace as a whole.
    std::size_t length = 0;
    bool valid = false;
    bool supplementary = false;
};

// The allowed range of the byte after a lead, which rules out overlong forms, surrogates and values
// above U+10FFFF; the later bytes are plain continuation bytes.
Sequence NextSequence(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {1, true, false};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) {
            return {i, false, false};
        }
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (next < low || next > high) {
            return {i, false, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {length, true, length == 4};
}

}  // namespace

std::optional<std::size_t> Utf16LengthOfUtf8(std::string_view text) noexcept {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto sequence = NextSequence(text, at);
        if (!sequence.valid) {
            return std::nullopt;
        }
        units += sequence.supplementary ? 2 : 1;
        at += sequence.length;
    }
    return units;
}

void AssignValidUtf8(std::string_view bytes, std::string& out) {
    if (IsStrictUtf8(bytes)) {
        out.assign(bytes);
        return;
    }
    out.clear();
    for (std::size_t at = 0; at < bytes.size();) {
        const auto sequence = NextSequence(bytes, at);
        if (sequence.valid) {
            out.append(bytes.substr(at, sequence.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        at += sequence.length;
    }
}

}  // namespace vantora::broker
