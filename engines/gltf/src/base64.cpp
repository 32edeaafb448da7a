/*
 * Turns base64 text, bare or inside a `data:` URI, into bytes. The URI function checks the prefix
 * and the `;base64` marker, then hands what follows the comma to the decoder. On failure out may
 * already hold part of the bytes.
 */
#include "internal.h"

namespace gltf {

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out) {
    size_t n = text.size();
    while (n > 0 && text[n - 1] == '=' && text.size() - n < 2) --n;
    // One leftover character carries six bits, too few for a byte.
    if (n % 4 == 1) return false;
    out.clear();
    out.reserve(n / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return false;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return true;
}

bool decodeDataUri(std::string_view uri, std::vector<uint8_t>& out, std::string* mediaType) {
    constexpr std::string_view kPrefix = "data:", kBase64 = ";base64";
    const size_t comma = uri.find(',');
    // The comma must be at index 12 or later (5 + 7), which keeps the subtractions from wrapping;
    // exactly 12 means an empty media type.
    if (uri.substr(0, kPrefix.size()) != kPrefix || comma == std::string_view::npos ||
        comma < kPrefix.size() + kBase64.size() ||
        uri.substr(comma - kBase64.size(), kBase64.size()) != kBase64) {
        return false;
    }
    if (!decodeBase64(uri.substr(comma + 1), out)) return false;
    if (mediaType) {
        mediaType->assign(uri.substr(kPrefix.size(), comma - kBase64.size() - kPrefix.size()));
    }
    return true;
}

}  // namespace gltf
