/*
 * Turns the bytes of a compiled material package into a gfx::MaterialInfo, and answers two cheaper
 * questions about raw bytes: their hash and whether a tag is present. parseMaterialPackage first
 * walks the chunks, reading small settings at once and only noting where the uniform, sampler and
 * subpass blocks lie. It then reads those blocks in a fixed order, so out.parameters does not
 * depend on the chunk order. The block readers take the ByteReader by value, so each one advances
 * its own copy. A failure returns false with a reason in why, and out may then be partly filled.
 */
#include "material_package.h"

#include <core/byte_reader.h>

#include <cstring>
#include <string_view>

namespace gl {

namespace {

/// Reads a NUL-terminated text lying wholly inside the reader.
bool cstring(core::ByteReader& r, std::string& out) {
    // The search is bounded by the bytes left, so a text without its NUL fails the reader instead
    // of running on into later memory.
    const void* end = std::memchr(r.cursor(), 0, r.remaining());
    if (!end) {
        r.fail();
        return false;
    }
    // n leaves out the NUL: for the bytes 'a', 'b', 0 it is 2, and the skip(1) below puts the
    // cursor on the next field.
    const size_t n = static_cast<size_t>(static_cast<const std::byte*>(end) - r.cursor());
    std::string_view text;
    if (!r.string(text, n) || !r.skip(1)) return false;
    out.assign(text);
    return true;
}

bool readUniforms(core::ByteReader r, gfx::MaterialInfo& out) {
    std::string block;
    uint64_t count = 0;
    if (!cstring(r, block) || !r.u64(count)) return false;
    // Each field takes at least 11 bytes (a one-letter name, its NUL, size, type, precision).
    if (count > r.remaining() / 11) return false;
    for (uint64_t i = 0; i < count; ++i) {
        gfx::MaterialParameter p;
        uint64_t arraySize = 0;
        if (!cstring(r, p.name) || !r.u64(arraySize) || !r.u8(p.type) || !r.u8(p.precision)) return false;
        // The type byte is later cast to UniformType, so values past the last enumerator stop
        // here. The array size is 64 bits in the package but 32 in the record, and a larger one is
        // refused rather than cut short.
        if (p.type > static_cast<uint8_t>(gfx::UniformType::Struct) || arraySize > 0xFFFFFFFFu) return false;
        p.arraySize = static_cast<uint32_t>(arraySize);
        out.parameters.push_back(std::move(p));
    }
    // Bytes left over mean that the count and the payload size disagree, so the block is refused.
    return r.remaining() == 0;
}

bool readSamplers(core::ByteReader r, gfx::MaterialInfo& out) {
    std::string block;
    uint64_t count = 0;
    if (!cstring(r, block) || !r.u64(count)) return false;
    // An entry with a one-letter name takes 6 bytes: the letter, its NUL and four single bytes.
    // With 60 bytes left, a count above 10 is refused before the loop starts.
    if (count > r.remaining() / 6) return false;
    for (uint64_t i = 0; i < count; ++i) {
        gfx::MaterialParameter p;
        p.kind = gfx::MaterialParameter::Kind::Sampler;
        // Format and multisample are read to keep the cursor in step with the layout; the record
        // does not keep them.
        uint8_t format = 0, multisample = 0;
        if (!cstring(r, p.name) || !r.u8(p.type) || !r.u8(format) || !r.u8(p.precision) || !r.u8(multisample)) {
            return false;
        }
        if (p.type > static_cast<uint8_t>(gfx::SamplerType::SamplerCubemapArray)) return false;
        out.parameters.push_back(std::move(p));
    }
    return r.remaining() == 0;
}

bool readSubpasses(core::ByteReader r, gfx::MaterialInfo& out) {
    std::string block;
    uint64_t count = 0;
    if (!cstring(r, block) || !r.u64(count)) return false;
    if (count > r.remaining() / 6) return false;
    for (uint64_t i = 0; i < count; ++i) {
        gfx::MaterialParameter p;
        p.kind = gfx::MaterialParameter::Kind::Subpass;
        uint8_t subpassType = 0, format = 0, attachment = 0;
        // Unlike the sampler entries, the type byte comes before the name here, so the order of
        // these reads matters.
        if (!r.u8(subpassType) || !cstring(r, p.name) || !r.u8(format) || !r.u8(p.precision) || !r.u8(attachment)) {
            return false;
        }
        out.parameters.push_back(std::move(p));
    }
    return true;
}

// limit is the highest accepted value, inclusive. out is written before the comparison, so a
// refused byte still lands in it.
bool byteChunk(core::ByteReader r, uint8_t& out, uint8_t limit) {
    return r.remaining() >= 1 && r.u8(out) && out <= limit;
}

bool boolChunk(core::ByteReader r, bool& out) {
    uint8_t v = 0;
    if (!byteChunk(r, v, 1)) return false;
    out = v != 0;
    return true;
}

}  // namespace

uint64_t packageHash(const uint8_t* bytes, size_t size) {
    // FNV-1a steps over 8-byte words (then the tail byte by byte): a key for the package table,
    // whose hits are confirmed byte for byte, at a fraction of a byte-wise pass's cost.
    uint64_t h = 0x14650FB0739D0383ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        // memcpy is used because bytes need not be aligned for a 64-bit load.
        std::memcpy(&w, bytes + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        // A multiplication carries bits only upwards; the shift brings high bits back down so that
        // they affect the low ones too.
        h ^= h >> 29;
    }
    // A size of 20 gives two whole words and four tail bytes. With size 0 neither loop runs, so
    // bytes may then be null; createMaterial relies on this.
    for (; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h ^ static_cast<uint64_t>(size);
}

bool packageHasChunk(const uint8_t* bytes, size_t size, uint64_t tag) {
    size_t pos = 0;
    while (size - pos >= 12) {
        uint64_t t;
        uint32_t n;
        std::memcpy(&t, bytes + pos, 8);
        if (t == tag) return true;
        std::memcpy(&n, bytes + pos + 8, 4);
        // Comparing n with what is left, rather than adding it to pos first, avoids overflow and
        // keeps pos at or below size, so the subtraction in the loop condition cannot wrap.
        if (n > size - pos - 12) return false;
        pos += 12 + static_cast<size_t>(n);
    }
    return false;
}

bool parseMaterialPackage(const uint8_t* bytes, size_t size, gfx::MaterialInfo& out, std::string& why) {
    out = gfx::MaterialInfo{};
    if (!bytes || size < 12) {
        why = "too short for a chunk";
        return false;
    }
    core::ByteReader r(bytes, size);
    bool hasName = false, hasVersion = false, hasUniforms = false, hasSamplers = false;
    size_t subpassAt = 0, subpassSize = 0;
    size_t uniformsAt = 0, uniformsSize = 0, samplersAt = 0, samplersSize = 0;
    while (r.remaining() > 0) {
        uint64_t tag = 0;
        uint32_t n = 0;
        if (!r.u64(tag) || !r.u32(n)) {
            why = "a chunk header runs past the end";
            return false;
        }
        const size_t at = r.offset();
        if (n > r.remaining()) {
            why = "a chunk runs past the end";
            return false;
        }
        core::ByteReader c = r.sub(at, n);
        // The outer reader passes the whole payload whatever a case reads from c, so a chunk read
        // in part, or one with an unknown tag, cannot misplace the next header.
        r.skip(n);
        bool ok = true;
        switch (tag) {
            case chunkTag("MAT_VERS"):
                ok = n == 4 && c.u32(out.version);
                hasVersion = ok;
                break;
            case chunkTag("MAT_NAME"): {
                ok = cstring(c, out.name);
                hasName = ok;
                break;
            }
            case chunkTag("MAT_UIB "):
                // Only the place is noted, because parameters must be appended after the walk in a
                // set order. If the tag repeats, the last chunk is the one read.
                uniformsAt = at, uniformsSize = n, hasUniforms = true;
                break;
            case chunkTag("MAT_SIB "):
                samplersAt = at, samplersSize = n, hasSamplers = true;
                break;
            case chunkTag("MAT_SUB "):
                subpassAt = at, subpassSize = n;
                break;
            case chunkTag("MAT_SHAD"): ok = byteChunk(c, out.shading, 4); break;
            case chunkTag("MAT_BLEN"): ok = byteChunk(c, out.blending, 7); break;
            case chunkTag("MAT_REFM"): ok = byteChunk(c, out.refractionMode, 2); break;
            case chunkTag("MAT_REFT"): ok = byteChunk(c, out.refractionType, 1); break;
            case chunkTag("MAT_CUMO"): ok = byteChunk(c, out.culling, 3); break;
            case chunkTag("MAT_DWRI"): ok = boolChunk(c, out.depthWrite); break;
            case chunkTag("MAT_DTES"): ok = boolChunk(c, out.depthTest); break;
            case chunkTag("MAT_CWRI"): ok = boolChunk(c, out.colorWrite); break;
            case chunkTag("MAT_GLSL"): out.hasGlsl = true; break;
            case chunkTag("MAT_ESS1"): out.hasEss1 = true; break;
            case chunkTag("MAT_SPIR"): out.hasSpirv = true; break;
            case chunkTag("MAT_METL"): out.hasMetal = true; break;
            default: break;
        }
        if (!ok) {
            char letters[9];
            for (int i = 0; i < 8; ++i) {
                // The first letter sits in the top byte, so i = 0 shifts by 56 and i = 7 by 0.
                // Unprintable bytes become '?' to keep the message readable.
                const char ch = static_cast<char>(tag >> (56 - 8 * i));
                letters[i] = ch >= 0x20 && ch < 0x7F ? ch : '?';
            }
            letters[8] = 0;
            why = std::string("bad ") + letters + " chunk";
            return false;
        }
    }
    if (!hasVersion || !hasName || !hasUniforms || !hasSamplers) {
        why = "no version, name, parameter or sampler chunk";
        return false;
    }
    // Uniforms come first, then samplers, then subpass inputs. Instances keep their values under
    // the same indices as this list.
    if (!readUniforms(core::ByteReader(bytes + uniformsAt, uniformsSize), out)) {
        why = "bad parameter block";
        return false;
    }
    if (!readSamplers(core::ByteReader(bytes + samplersAt, samplersSize), out)) {
        why = "bad sampler block";
        return false;
    }
    if (subpassSize && !readSubpasses(core::ByteReader(bytes + subpassAt, subpassSize), out)) {
        why = "bad subpass block";
        return false;
    }
    if (!out.hasGlsl && !out.hasEss1 && !out.hasSpirv && !out.hasMetal) {
        why = "no shader chunk";
        return false;
    }
    return true;
}

}  // namespace gl
