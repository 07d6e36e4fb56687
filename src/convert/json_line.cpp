/*
 * Builds one JSON object per file record. jsonString escapes each text field, keeping valid UTF-8
 * found by utf8Length and turning every other high byte into a lone surrogate escape. jsonLine
 * then joins the fields in a fixed key order.
 */
#include "convert/json_line.h"

#include <cstdio>

namespace vantrel::convert {

namespace {

// The length of the valid UTF-8 sequence starting at `i`, or 0.
size_t utf8Length(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned min = 0;
    unsigned code = 0;
    // Lead bytes C0 and C1 are left out because they could only start overlong forms. Example: E2
    // 82 AC gives code 0x20AC, which is at least 0x800, so the length is 3.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string is invalid.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return n;
}

// Formats with a printf format; for example, 12.3456 with %.3f gives 12.346.
std::string number(double value, const char* format)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

std::string jsonString(const std::string& bytes)
{
    std::string out = "\"";
    char escape[8];
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n", ++i;
        } else if (c == '\t') {
            out += "\\t", ++i;
        } else if (c == '\r') {
            out += "\\r", ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape, ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c), ++i;
        } else if (const size_t n = utf8Length(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", 0xDC00 + c);
            out += escape, ++i;
        }
    }
    return out + "\"";
}

std::string jsonLine(const FileRecord& r)
{
    // Integers go through std::to_string, and the two timings go through number with three
    // decimals.
    return "{\"input\":" + jsonString(r.input) + ",\"output\":" + jsonString(r.output) +
           ",\"status\":" + jsonString(r.status) + ",\"message\":" + jsonString(r.message) +
           ",\"media_seconds\":" + number(r.mediaSeconds, "%.3f") + ",\"bytes\":" + std::to_string(r.bytes) +
           ",\"wall_seconds\":" + number(r.wallSeconds, "%.3f") + ",\"audio_track\":" + std::to_string(r.audioTrack) +
           ",\"audio_tracks\":" + std::to_string(r.audioTracks) + ",\"audio_language\":" + jsonString(r.audioLanguage) +
           "}";
}

} // namespace vantrel::convert
