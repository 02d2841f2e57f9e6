/*
 * Copies text character by character, replacing control characters and bytes outside an accepted
 * UTF-8 sequence with \xhh. characterLength decodes and judges one sequence; escapeForSystemd
 * advances by its result, or by one byte after an escape.
 */
#include "server/SystemdText.h"

#include <cstdio>

namespace {

// The length of the character that starts at text[at] when systemd takes it;
// 0 otherwise.
size_t characterLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (length > text.size() - at)
        return 0;
    for (size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 =
        // U+00E9.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, the smallest code point needing that many bytes: E0 80 80 decodes to 0,
    // below 0x800, and is refused.
    static constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)
        || (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE)
        return 0;
    return length;
}

} // namespace

std::string escapeForSystemd(const std::string& text)
{
    std::string clean;
    for (size_t at = 0; at < text.size();) {
        const size_t length = characterLength(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", lead);
            clean += escape;
            // Only the lead byte is consumed, so the bytes after it are judged afresh: C3 followed
            // by "A" becomes \xc3A.
            ++at;
        } else {
            clean.append(text, at, length);
            at += length;
        }
    }
    return clean;
}
