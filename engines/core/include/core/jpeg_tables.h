#pragma once
// JPEG Huffman table framing, checked before a JPEG goes to a decoder.
#include <cstddef>
#include <cstdint>

namespace core {

/// False when bytes start a JPEG whose Huffman tables (DHT segments, before or between scans)
/// hold more than 256 codes or run past their segment; true otherwise (other formats included).
/// stb_image writes a table's code sizes into a 257-entry array without checking the count.
inline bool jpegTablesFit(const uint8_t* bytes, size_t count) {
    // stb_image takes fill bytes before the start marker too: FF FF .. FF D8.
    if (!bytes || count < 2 || bytes[0] != 0xFF) return true;
    size_t at = 1;
    while (at < count && bytes[at] == 0xFF) ++at;
    if (at == count || bytes[at] != 0xD8) return true;
    ++at;
    while (at + 1 < count) {
        if (bytes[at] != 0xFF) {  // entropy-coded data of a scan: skip to the next marker
            ++at;
            continue;
        }
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += marker == 0xFF ? 1 : 2;  // fill byte, stuffed zero, restart or TEM: no length
            continue;
        }
        if (marker == 0xD9) return true;  // end of image
        if (count - at < 4) return true;  // the decoder meets the end itself
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2) return true;
        const size_t end = at + 2 + length;
        if (marker == 0xC4) {
            size_t p = at + 4;
            while (p < end) {
                if (end - p < 17 || end > count) return false;
                size_t codes = 0;
                for (int i = 1; i <= 16; ++i) codes += bytes[p + i];
                if (codes > 256 || codes > end - p - 17) return false;
                p += 17 + codes;
            }
        }
        at = end;
    }
    return true;
}

}  // namespace core
