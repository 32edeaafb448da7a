/*
 * Converts between UTF-8, UTF-16 and code points, putting U+FFFD in place of what cannot be
 * represented. The UTF-8 readers all go through decodeUtf8Char, which moves the index forward by
 * at least one byte per call, so their loops end on any input. The writers go through appendUtf8,
 * which makes the final check on each code point.
 */
#include <core/utf8.h>

void appendUtf8(std::string& out, uint32_t cp) {
    // Replacing first means the branches below only see values that fit in four bytes.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = core::kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for example, splits into 2, 0x02 and 0x2C and comes out as E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace core {

// Needs i < n, as the first byte is read unchecked. ED A0 80, an encoded surrogate, gives three
// U+FFFD: ED fails at A0, then A0 and 80 are each stray.
uint32_t decodeUtf8Char(const unsigned char* s, size_t n, size_t& i) {
    const unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The first continuation byte's range excludes overlong forms, surrogates and values above
    // U+10FFFF, so each such sequence is refused at its second byte (Unicode's maximal subpart).
    int need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Reached by continuation bytes, by C0 and C1, which could only start overlong forms, and
        // by F5 and above.
        ++i;
        return kReplacementChar;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        const bool first = k == 0;
        if (j >= n || s[j] < (first ? lo : 0x80) || s[j] > (first ? hi : 0xBF)) {
            // The offending byte is not consumed: in E2 82 41 the first two bytes give one U+FFFD
            // and the next call returns 'A'.
            i = j;  // resume at the offending byte
            return kReplacementChar;
        }
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    i = j;
    return cp;
}

bool isValidUtf8(std::string_view bytes) {
    auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        if (decodeUtf8Char(s, n, i) == kReplacementChar) {
            // U+FFFD itself is well-formed (EF BF BD); anything else returning it was not.
            if (i < 3 || s[i - 3] != 0xEF || s[i - 2] != 0xBF || s[i - 1] != 0xBD) return false;
        }
    }
    return true;
}

void utf8ToUtf16(std::string_view bytes, std::vector<uint16_t>& out) {
    auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // Enough for any input, because no sequence yields more units than it has bytes.
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        uint32_t cp = decodeUtf8Char(s, n, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair
            // D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
    }
}

std::string sanitizeUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, and the string
    // extends itself when needed.
    out.reserve(n + 8);
    size_t i = 0;
    while (i < n) appendUtf8(out, decodeUtf8Char(s, n, i));
    return out;
}

void utf16ToUtf8(const uint16_t* units, size_t count, std::string& out) {
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        // The next unit is read only if it exists, so a high surrogate at the end stays alone and
        // is replaced by appendUtf8.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // Skips the low surrogate just used, which would otherwise be read again as a lone
            // one.
            ++i;
        }
        appendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
    }
}

}  // namespace core
