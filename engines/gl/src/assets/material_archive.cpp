// The material archive: zstd frames back to back, each holding a table of named blobs ("VPMA",
// version 1, entries of blob offset, blob size, name length and name). The first frame with a
// usable blob of that name wins; damaged frames are passed over.
#include <gl/cmaterial.h>

#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "module.h"

namespace {

constexpr unsigned long long kMinFrame = 12, kMaxFrame = 64ull << 20;

uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

/// The blob of that name in one decompressed table; false when absent or unusable.
bool findBlob(const uint8_t* base, size_t tableSize, const char* name, size_t nameLength, size_t& offset, size_t& size) {
    if (std::memcmp(base, "VPMA", 4) != 0 || le32(base + 4) != 1) return false;
    uint32_t count = le32(base + 8);
    size_t pos = 12;
    while (count > 0 && tableSize - pos >= 10) {
        const uint32_t blobOffset = le32(base + pos), blobSize = le32(base + pos + 4);
        uint16_t n;
        std::memcpy(&n, base + pos + 8, 2);
        if (n > tableSize - pos - 10) return false;
        if (n == nameLength && std::memcmp(base + pos + 10, name, n) == 0) {
            if (blobSize == 0 || blobOffset > tableSize || blobSize > tableSize - blobOffset) return false;
            offset = blobOffset;
            size = blobSize;
            return true;
        }
        pos += 10 + n;
        --count;
    }
    return false;
}

}  // namespace

uint8_t* readMaterialArchive(const uint8_t* bytes, size_t size, const char* name, size_t* outSize) {
    if (outSize) *outSize = 0;
    if (!bytes || size == 0 || !name || !outSize) return nullptr;
    const size_t nameLength = std::strlen(name);
    std::unique_ptr<uint8_t[]> frame;
    size_t capacity = 0;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) return nullptr;
    size_t pos = 0;
    while (pos < size) {
        const size_t compressed = ZSTD_findFrameCompressedSize(bytes + pos, size - pos);
        if (ZSTD_isError(compressed) || compressed > size - pos) break;
        const unsigned long long declared = ZSTD_getFrameContentSize(bytes + pos, compressed);
        if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared >= kMinFrame &&
            declared <= kMaxFrame) {
            const size_t n = static_cast<size_t>(declared);
            if (n > capacity) {
                frame.reset(new uint8_t[n]);  // written whole by the decompression before it is read
                capacity = n;
            }
            const size_t got = ZSTD_decompressDCtx(dctx.get(), frame.get(), n, bytes + pos, compressed);
            size_t offset = 0, blobSize = 0;
            if (!ZSTD_isError(got) && got == declared && findBlob(frame.get(), n, name, nameLength, offset, blobSize)) {
                auto* copy = static_cast<uint8_t*>(std::malloc(blobSize));
                if (!copy) return nullptr;
                std::memcpy(copy, frame.get() + offset, blobSize);
                *outSize = blobSize;
                return copy;
            }
        }
        pos += compressed;
    }
    return nullptr;
}

uint32_t builtinMaterialFrom(const char* name, const uint8_t* archive, size_t size) {
    if (!gl::module().engine || !name) return 0xFFFFFFFFu;
    const int32_t named = createNamedMaterialInstance(name);
    if (named >= 0) return static_cast<uint32_t>(named);
    size_t length = 0;
    uint8_t* package = readMaterialArchive(archive, size, name, &length);
    if (!package) return 0xFFFFFFFFu;
    const int32_t id = createNamedMaterialInstanceFromBytes(name, package, length);
    std::free(package);
    return static_cast<uint32_t>(id);
}
