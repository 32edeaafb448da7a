// Textures: pixel textures and their updates, KTX2 containers written here, and asynchronous
// PNG / JPEG loads of real files decoded on the worker threads.
#include <gl/cmaterial.h>
#include <gl/gl.h>
#include <gl/script.h>
#include <gl/texture_loads.h>

#include <canvas/canvas_script.h>
#include <runtime/host.h>

#include <core/log.h>
#include <core/jpeg_tables.h>
#include <core/png_chunks.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "encoded_image.h"
#include "materials.h"
#include "scene_fixture.h"
#include "texture_loads.h"
#include "textures.h"
#include "read_back_canvas.h"
#include "world_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector instead of an error, because the stream
// iterator then starts at its end. Tests that would otherwise be misled by a missing file assert
// that the bytes are not empty.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Fixture for the tests that need an engine. The load queue and the size cap are reached through
// free functions, not through the fixture, so its teardown puts both back before the next test
// runs.
class Textures : public gltest::SceneTest {
protected:
    void TearDown() override {
        // Pending loads are answered before the base teardown runs. Done records local to a test
        // body are already destroyed at this point, and their destructor has abandoned whatever
        // still pointed at them.
        abandonTextureLoads();
        // Zero means no cap. A cap left over from a KTX2 case, such as 16, would shrink the
        // textures of later tests.
        setTextureMaxSize(0);
        gltest::SceneTest::TearDown();
    }
};

// Creation functions answer -1 on failure, which would become a huge index once cast to unsigned,
// so negative ids give null here. The record is looked up afresh on each call, so a test can
// compare its fields before and after an update.
const gfx::TextureRecord* record(int32_t id) {
    return id < 0 ? nullptr : gl::module().engine->textures.get(uint32_t(id));
}

using canvastest::g_readHeight;
using canvastest::g_readWidth;

TEST_F(Textures, CanvasSurfacesBecomeTexturesOfTheirSize) {
    canvastest::ReadBackWorld world("_vuvoziUnderTest", vuvoziGLHandler);

    // These globals set the size that the test canvas reports when a surface is read back. The
    // texture takes its size from that read back: the update below passes the same 5x3 surface,
    // yet the texture becomes 8x2 because the globals changed.
    g_readWidth = 5, g_readHeight = 3;
    rttest::evalString("var surface = _vuvoziCanvas.rasterize(0, 5, 3, 1, new Float32Array(0), 0, [])");
    const int32_t id = std::stoi(rttest::evalString("_vuvoziUnderTest.createTextureFromCanvas(surface.id)"));
    EXPECT_GE(id, 0);  // texture ids count from 0
    EXPECT_EQ(getTextureWidth(id), 5);
    EXPECT_EQ(getTextureHeight(id), 3);
    g_readWidth = 8, g_readHeight = 2;
    rttest::evalString("_vuvoziUnderTest.updateTextureFromCanvas(" + std::to_string(id) + ", surface.id)");
    EXPECT_EQ(getTextureWidth(id), 8);
    EXPECT_EQ(getTextureHeight(id), 2);
    // A surface that does not exist, or no canvas service, gives no pixels and no new texture.
    const std::string count = rttest::evalString("_vuvoziUnderTest.createTextureFromCanvas(surface.id)");
    // The script answers "0" for a refusal, and 0 is also a valid texture id, so the answer alone
    // does not prove that nothing was made. The width check after the two refusals does that.
    EXPECT_EQ(rttest::evalString("_vuvoziUnderTest.createTextureFromCanvas(987654)"), "0");
    rttest::fakeHost().services.canvas = nullptr;
    EXPECT_EQ(rttest::evalString("_vuvoziUnderTest.createTextureFromCanvas(surface.id)"), "0");
    // count holds the id of the last texture that was made. Had either refused call made another,
    // it would sit at the next id and have a width; an unknown id answers 0.
    EXPECT_EQ(getTextureWidth(std::stoi(count) + 1), 0);
    rttest::evalString("_vuvoziCanvas.destroySurface(surface.id)");
}

TEST_F(Textures, PixelTexturesCheckTheirSizes) {
    // 256 bytes, exactly one 8x8 image of four channels. The three-channel rows declare 192 of
    // them and the one-channel row 64.
    const Bytes px(4 * 8 * 8, 0x80);
    struct Case {
        uint32_t w, h;
        uint8_t channels;
        size_t count;
        bool srgb;
        int32_t ok;  // 1 made, 0 refused
        gfx::TextureFormat format;
    };
    using F = gfx::TextureFormat;
    // One channel stays R8 even when sRGB is asked for. The refused rows are five channels, one
    // byte too few, a zero width, and 65536x65536, whose byte count of 2^34 wraps to 0 in 32 bits
    // and would then seem to fit in 256 bytes.
    const Case cases[] = {
        {8, 8, 4, px.size(), false, 1, F::RGBA8},  {8, 8, 4, px.size(), true, 1, F::SRGB8_A8},
        {8, 8, 3, 192, true, 1, F::SRGB8},         {8, 8, 3, 192, false, 1, F::RGB8},
        {8, 8, 1, 64, true, 1, F::R8},             {8, 8, 5, px.size(), false, 0, F::RGBA8},
        {8, 8, 4, px.size() - 1, false, 0, F::RGBA8}, {65536, 65536, 4, px.size(), false, 0, F::RGBA8},
        {0, 8, 4, px.size(), false, 0, F::RGBA8},
    };
    for (const Case& c : cases) {
        const int32_t id = createTexturePixels(c.w, c.h, c.channels, px.data(), uint32_t(c.count), c.srgb);
        EXPECT_EQ(id >= 0, c.ok == 1) << c.w << " " << int(c.channels) << " " << c.count;
        if (id >= 0) {
            EXPECT_EQ(record(id)->format, uint32_t(c.format));
            EXPECT_EQ(record(id)->levels, 4u);  // 8, 4, 2, 1
        }
    }
}

TEST_F(Textures, UpdatesStayInsideTheTextureAndItsBytes) {
    const Bytes px(3 * 16 * 16);
    const int32_t id = createTexturePixels(16, 16, 3, px.data(), uint32_t(px.size()), false);
    struct Case {
        uint32_t x, y, w, h;
        size_t count;
        bool applied;
    };
    // The texture is 16x16 with three bytes per pixel. The 8x8 update at (8, 8) ends exactly at
    // the far corner and needs 192 bytes. At x 9 a width of 8 reaches column 17 and is refused; a
    // 4x4 update needs 48 bytes, so 47 is one short; an empty rectangle is refused even with
    // enough bytes.
    const Case cases[] = {{0, 0, 16, 16, px.size(), true}, {8, 8, 8, 8, 192, true}, {9, 0, 8, 1, 24, false},
                          {0, 0, 4, 4, 47, false},          {0, 0, 0, 4, 48, false}};
    for (const Case& c : cases) {
        // The update call reports nothing back here, so the record's upload counter is the
        // evidence: it rises by one when the update is applied and stays put when it is refused.
        const uint64_t before = record(id)->uploads;
        updateTexturePixels(uint32_t(id), c.x, c.y, c.w, c.h, px.data(), uint32_t(c.count));
        EXPECT_EQ(record(id)->uploads, before + (c.applied ? 1 : 0)) << c.x << " " << c.w << " " << c.count;
    }
    updateTexturePixels(999, 0, 0, 1, 1, px.data(), 4);  // no such texture
}

TEST_F(Textures, RgbaUpdateOfAnotherSizeKeepsTheIdAndItsBindings) {
    const Bytes mat = readFile(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat");
    const int32_t inst = createMaterialInstanceFromBytes(mat.data(), mat.size());
    // 4096 bytes, more than either size below needs: 64 for 4x4 and 2048 for 32x16. The RGBA calls
    // take no byte count, so the buffer has to cover the size passed to them.
    const Bytes px(4 * 32 * 32);
    const int32_t id = createTextureFromRGBA(px.data(), 4, 4);
    setUniformTexture(uint32_t(inst), "baseColorMap", uint32_t(id), 1, 1);
    // The new size differs from the 4x4 the texture was made with, so its dimensions and level
    // count must change under the same id. The material bound that id before the update and is not
    // bound again.
    updateTextureFromRGBA(uint32_t(id), px.data(), 32, 16);
    EXPECT_EQ(getTextureWidth(id), 32);
    EXPECT_EQ(getTextureHeight(id), 16);
    // 32, 16, 8, 4, 2, 1: the chain follows the longer side.
    EXPECT_EQ(getTextureLevels(id), 6u);
    EXPECT_EQ(gl::materialInstanceRecord(uint32_t(inst))->samplers.at("baseColorMap").texture, uint32_t(id));
    EXPECT_EQ(getTextureWidth(-1), 0);
}

TEST_F(Textures, MaterialInstanceTextureAnswersByRecordAddress) {
    const Bytes mat = readFile(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat");
    const int32_t inst = createMaterialInstanceFromBytes(mat.data(), mat.size());
    const int32_t tex = createEmptyTexture(4, 4, 0);
    // The pointer is taken once and used again after the texture is bound, so the answer has to
    // come from the instance's current state and the record must stay at the same address.
    const gfx::MaterialInstanceRecord* r = gl::materialInstanceRecord(uint32_t(inst));
    EXPECT_EQ(gl::materialInstanceTexture(r, "baseColorMap"), -1);  // the placeholder
    setUniformTexture(uint32_t(inst), "baseColorMap", uint32_t(tex), 0, 0);
    EXPECT_EQ(gl::materialInstanceTexture(r, "baseColorMap"), tex);
    EXPECT_EQ(gl::materialInstanceTexture(r, "nothing"), -1);
    // This record was built on the stack and belongs to no material instance of the engine. It
    // must be answered with -1, just like a null pointer.
    const gfx::MaterialInstanceRecord stranger;
    EXPECT_EQ(gl::materialInstanceTexture(&stranger, "baseColorMap"), -1);
    EXPECT_EQ(gl::materialInstanceTexture(nullptr, "baseColorMap"), -1);
}

// ---- textures from platform sources

struct Released {
    void* pixels = nullptr;
    size_t size = 0;
    // A count rather than a flag, so that a bitmap released twice fails the test as surely as one
    // never released.
    int calls = 0;
    // Matches the plain function pointer that the bitmap call takes, so the object to fill in
    // travels through the user pointer.
    static void release(void* p, size_t n, void* user) {
        auto* r = static_cast<Released*>(user);
        r->pixels = p;
        r->size = n;
        ++r->calls;
    }
};

TEST_F(Textures, BitmapsAreCheckedAndAlwaysHandedBack) {
    // 1024 bytes: 16 rows of 64 bytes, the stride used by the 16-row cases below.
    Bytes px(64 * 16);
    struct Case {
        uint32_t w, h, stride, flags;
        bool made;
        gfx::TextureFormat format;
    };
    using F = gfx::TextureFormat;
    // Four bytes per pixel: 16 pixels fill the 64-byte stride, 10 leave padding at the end of each
    // row, and 17 need 68 and are refused. The 20000-wide row has a sufficient stride, so it is
    // its width that must be refused, and before any pixels are read, as the buffer holds only
    // 1024 bytes. Flag 1 selects RGBA8 in place of SRGB8_A8.
    const Case cases[] = {{16, 16, 64, 0, true, F::SRGB8_A8}, {10, 16, 64, 1, true, F::RGBA8},
                          {17, 16, 64, 0, false, F::RGBA8},  {0, 16, 64, 0, false, F::RGBA8},
                          {20000, 1, 80000, 0, false, F::RGBA8}};
    for (const Case& c : cases) {
        Released rel;
        const int32_t id = createTextureFromBitmap(px.data(), c.w, c.h, c.stride, Released::release, &rel, c.flags);
        EXPECT_EQ(id >= 0, c.made) << c.w << "x" << c.h;
        // The caller gets its pixels back exactly once and before the call returns, whether or not
        // a texture was made. The size passed back is stride times height, including any row
        // padding.
        EXPECT_EQ(rel.calls, 1);
        EXPECT_EQ(rel.pixels, px.data());
        EXPECT_EQ(rel.size, size_t(c.stride) * c.h);
        if (id >= 0) {
            EXPECT_EQ(record(id)->format, uint32_t(c.format));
            EXPECT_EQ(record(id)->levels, gl::fullMipLevels(c.w, c.h));
        }
    }

    // Whole-level updates: the row length may exceed the width; the last row needs only its pixels.
    Released rel;
    const int32_t id = createTextureFromBitmap(px.data(), 8, 4, 32, Released::release, &rel, 0);
    struct Update {
        size_t count;
        uint8_t selector;
        uint32_t rowLength;
        bool applied;
    };
    // The level is 8x4 and the selector decides the bytes per pixel: 0 takes 4 (128 bytes), 1
    // takes 1 (32) and 3 takes 3 (96), while 9 is refused. A row length of 0 means tightly packed
    // rows. With a row length of 10 and one byte per pixel, three full rows and the last 8 pixels
    // need 38 bytes, so 37 fails. A row length of 7 is shorter than the width and is refused.
    const Update updates[] = {{128, 0, 0, true},  {127, 0, 0, false}, {32, 1, 8, true},  {31, 1, 8, false},
                              {3 * 10 + 8, 1, 10, true}, {37, 1, 10, false}, {96, 3, 0, true}, {64, 9, 0, false},
                              {128, 0, 7, false}};
    for (const Update& u : updates) {
        const uint64_t before = record(id)->uploads;
        updateTextureFromBitmap(uint32_t(id), px.data(), u.count, u.selector, u.rowLength);
        EXPECT_EQ(record(id)->uploads, before + (u.applied ? 1 : 0)) << u.count << " " << int(u.selector);
    }
    updateTextureFromBitmap(999, px.data(), px.size(), 0, 0);
}

TEST_F(Textures, ExternalImportedAndStreamedTexturesRecordTheirSource) {
    // Only the addresses of these two matter: they are passed as platform handles, and the record
    // is expected to keep the image's address as its source.
    int image = 0, stream = 0;
    const int32_t ext = createExternalTexture();
    ASSERT_GE(ext, 0);
    EXPECT_EQ(record(ext)->sampler, uint8_t(gfx::SamplerType::SamplerExternal));
    updateTextureFromBuffer(uint32_t(ext), &image);
    EXPECT_EQ(record(ext)->source, reinterpret_cast<uintptr_t>(&image));
    updateTextureFromBuffer(uint32_t(createEmptyTexture(2, 2, 0)), &image);  // not external: ignored

    const int32_t imported = importTexture(0x1234, 640, 480);
    EXPECT_EQ(getTextureWidth(imported), 640);
    EXPECT_EQ(record(imported)->source, 0x1234u);
    // A zero handle and an oversized width are both refused with -1, even though the handle 7 is
    // accepted elsewhere in this test.
    EXPECT_EQ(importTexture(0, 640, 480), -1);
    EXPECT_EQ(importTexture(7, 20000, 480), -1);
    EXPECT_EQ(record(importTexture16F(7))->format, uint32_t(gfx::TextureFormat::RGB16F));
    EXPECT_EQ(record(createTextureFromStream(&stream))->format, uint32_t(gfx::TextureFormat::RGBA8));
    EXPECT_EQ(createTextureFromStream(nullptr), -1);

    std::string out;
    // The sink captures out by reference, so it has to be removed before out goes out of scope.
    pkgSetLogSink([&](int, const char* t) { out += t; });
    gl::setMaterialBackend(gl::Backend::Vulkan);
    // The answers are kept in locals so that the backend and the log sink are restored before
    // anything is checked. A plain import still succeeds under the Vulkan setting; only the two
    // OpenGL-only paths are refused, each with its own log line.
    const int32_t refused16F = importTexture16F(7), refusedStream = createTextureFromStream(&stream);
    const int32_t stillImported = importTexture(7, 1, 1);
    gl::setMaterialBackend(gl::Backend::Noop);
    pkgSetLogSink({});
    EXPECT_EQ(refused16F, -1);
    EXPECT_EQ(refusedStream, -1);
    EXPECT_GE(stillImported, 0);
    EXPECT_NE(out.find("[vuvozi-gl] importTexture16F (an OES external texture: a camera, a video) is an OpenGL path: "
                       "not available on the Vulkan backend\n"),
              std::string::npos);
    EXPECT_NE(out.find("[vuvozi-gl] createTextureFromStream (a SurfaceTexture video stream) is an OpenGL path: not "
                       "available on the Vulkan backend\n"),
              std::string::npos);
}

// ---- KTX2 containers

struct Ktx2 {
    // With levels at 0 the header says 0, but fill and write still produce one level. The tests
    // pair format 37 with RGBA8 and 43 with SRGB8_A8, both at four bytes per pixel, which is what
    // fill produces.
    uint32_t vkFormat = 37, width = 64, height = 32, levels = 0, scheme = 0;
    uint32_t transfer = 2;
    uint8_t colourModel = 1;  // 1 RGBSDA, 0xA7 UASTC HDR 4x4
    /// Level i's bytes (uncompressed); bad values make lying files.
    std::vector<Bytes> data;

    // Call it after setting the size and level count and before write, which reads one data entry
    // per level. Sides halve and stop at 1, so level 6 of 64x32 is 1x1. Every byte of a level
    // holds the level's index, which keeps the levels distinct.
    void fill() {
        const uint32_t n = levels ? levels : 1;
        data.clear();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = std::max(width >> i, 1u), h = std::max(height >> i, 1u);
            data.emplace_back(size_t(4) * w * h, uint8_t(i));
        }
    }
    // Lays the file out as an 80-byte header, 24 bytes of index per level, a 44-byte descriptor
    // and then the levels, largest first. Sizes come from data as it stands, so a level altered
    // after fill gives a file whose index matches the altered level but not the image size.
    Bytes write() const {
        const uint32_t n = levels ? levels : 1;
        // With 3 levels the descriptor starts at 80 + 72 = 152 and the first level at 196.
        const uint32_t dfdOffset = 80 + 24 * n, dfdLength = 44;
        // Starts as zeros, so the header and descriptor fields that are not set below read as 0.
        Bytes out(dfdOffset + dfdLength, 0);
        const uint8_t id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
        std::memcpy(out.data(), id, 12);
        // Eleven 32-bit values that follow the 12-byte identifier, copied in host byte order,
        // which must be little endian for KTX2. The face count lands at byte 36 and the level
        // count at byte 40; the lying files patch those two bytes directly.
        const uint32_t head[] = {vkFormat, 1, width, height, 0, 0, 1, levels, scheme, dfdOffset, dfdLength};
        std::memcpy(out.data() + 12, head, sizeof head);
        out[dfdOffset + 12] = colourModel;
        out[dfdOffset + 14] = uint8_t(transfer);
        for (uint32_t i = 0; i < n; ++i) {
            Bytes stored = data[i];
            if (scheme == 2) {
                // The buffer is first grown to the worst case that zstd may need, then cut to the
                // size actually written. The inner call finishes before the outer resize happens,
                // so it still sees the full buffer.
                stored.resize(ZSTD_compressBound(data[i].size()));
                stored.resize(ZSTD_compress(stored.data(), stored.size(), data[i].data(), data[i].size(), 1));
            }
            // The offset, the stored length and the uncompressed length, at +0, +8 and +16 of the
            // level's index entry. The offset is the file size so far, so it must be read before
            // the level is appended. Without compression the two lengths are equal.
            const uint64_t entry[3] = {out.size(), stored.size(), data[i].size()};
            std::memcpy(out.data() + 80 + 24 * i, entry, sizeof entry);
            out.insert(out.end(), stored.begin(), stored.end());
        }
        return out;
    }
};

TEST_F(Textures, Ktx2ContainersAndTheSizeCap) {
    struct Case {
        const char* what;
        uint32_t width, height, levels, scheme, cap, flags;
        int32_t w, h, outLevels;  // w 0: refused
    };
    // Levels wider or higher than the cap are dropped from the top. 2048x1024 under 512 loses two
    // of its 12 levels and starts at 512x256 with 10. If every level exceeds the cap, the last is
    // kept: 64x32 with three levels under 4 leaves only 16x8.
    const Case cases[] = {
        {"2048x1024 under a 512 cap", 2048, 1024, 12, 2, 512, 0, 512, 256, 10},
        {"64x32 under 16", 64, 32, 7, 0, 16, 0, 16, 8, 5},
        {"the cap lifted by flag 2", 64, 32, 7, 2, 16, 2, 64, 32, 7},
        {"no cap, one level", 64, 32, 1, 0, 0, 0, 64, 32, 1},
        {"a zstd level many times the stream buffer", 1024, 1024, 1, 2, 0, 0, 1024, 1024, 1},
        {"a cap below every level keeps the last", 64, 32, 3, 0, 4, 0, 16, 8, 1},
    };
    for (const Case& c : cases) {
        setTextureMaxSize(c.cap);
        Ktx2 k;
        k.width = c.width, k.height = c.height, k.levels = c.levels, k.scheme = c.scheme;
        k.fill();
        const Bytes file = k.write();
        // scripts/check-ktx2-fixtures reads these containers with another KTX2 reader.
        if (const char* dir = std::getenv("GL_KTX2_DUMP_DIR")) {
            // The name is made of the size, level count and scheme, which differ between all the
            // cases above. A new case that repeats all four would overwrite an earlier dump.
            std::ofstream(std::string(dir) + "/" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                              std::to_string(c.levels) + "_" + std::to_string(c.scheme) + ".ktx2",
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        const int32_t id = createTextureFromKtx2Flags(file.data(), file.size(), c.flags);
        ASSERT_GE(id, 0) << c.what;
        EXPECT_EQ(getTextureWidth(id), c.w) << c.what;
        EXPECT_EQ(getTextureHeight(id), c.h) << c.what;
        EXPECT_EQ(getTextureLevels(id), uint32_t(c.outLevels)) << c.what;
    }
}

TEST_F(Textures, LyingKtx2FilesAreRefused) {
    struct Case {
        const char* what;
        // Changes the level data, so write compresses and indexes the altered bytes consistently.
        // The other hook patches the finished file instead, which makes the index or header
        // disagree with the contents. Null means no change at that stage.
        void (*levels)(Ktx2&);  // before writing
        void (*file)(Bytes&);   // after
        const char* line;       // empty: no line needed
    };
    // Unless a case changes it, the container is 64x32 with three zstd levels of 8192, 2048 and
    // 512 bytes. Their index entries start at bytes 80, 104 and 128.
    const Case cases[] = {
        {"a zstd level of the wrong length", [](Ktx2& k) { k.data[1].erase(k.data[1].end() - 4, k.data[1].end()); }, nullptr,
         "[texture] ktx2: level 1 has 2044 bytes, expected 2048\n"},
        {"zstd data that is no frame", nullptr,
         [](Bytes& f) {
             uint64_t off;
             // The first field of level 0's index entry is its offset. Flipping the first byte
             // there destroys the magic number of the zstd frame.
             std::memcpy(&off, f.data() + 80, 8);
             f[off] ^= 0xFF;
         },
         "[texture] ktx2: zstd level 0: "},
        {"a zstd level that holds more than its size", [](Ktx2& k) { k.data[0].resize(k.data[0].size() + 4); },
         [](Bytes& f) {
             // Level 0 now decompresses to 8196 bytes while its index entry claims the correct
             // 8192. The length check therefore passes, and only decompression can discover the
             // excess.
             const uint64_t declared = 64 * 32 * 4;
             std::memcpy(f.data() + 80 + 16, &declared, 8);
         },
         "[texture] ktx2: zstd level 0: longer than the level\n"},
        {"a zstd level cut short", [](Ktx2& k) { k.data[2].resize(k.data[2].size() - 4); },
         [](Bytes& f) {
             // The opposite lie: level 2 claims its correct 512 bytes, but its frame holds only
             // 508.
             const uint64_t declared = 16 * 8 * 4;
             std::memcpy(f.data() + 80 + 48 + 16, &declared, 8);
         },
         "[texture] ktx2: zstd level 2: short\n"},
        {"an offset past the file", nullptr,
         [](Bytes& f) {
             const uint64_t off = f.size() + 10;
             std::memcpy(f.data() + 80 + 24, &off, 8);
         },
         "[texture] ktx2: level 1 runs past the end of the file: needs "},
        {"a raw 4x4 level cut short",
         [](Ktx2& k) {
             // A single uncompressed 4x4 level takes 64 bytes and lies at the very end of the
             // file, so removing 48 bytes cuts only that level and leaves 16.
             k.width = k.height = 4, k.levels = 1, k.scheme = 0;
             k.fill();
         },
         [](Bytes& f) { f.resize(f.size() - 48); },
         "[texture] ktx2: level 0 runs past the end of the file: needs 64 bytes, 16 remain\n"},
        {"a lying level count", nullptr, [](Bytes& f) { f[40] = 40; }, ""},
        {"a level index past the file", nullptr, [](Bytes& f) { f.resize(100); }, ""},
        {"two faces", nullptr, [](Bytes& f) { f[36] = 2; }, "[texture] ktx2: unsupported uncompressed layout"},
        {"no identifier", nullptr, [](Bytes& f) { f[3] = 0; }, ""},
    };
    for (const Case& c : cases) {
        Ktx2 k;
        // Set before the case's own hook runs, because a hook may replace the size, level count
        // and scheme and fill the data again.
        k.levels = 3, k.scheme = 2;
        k.fill();
        if (c.levels) c.levels(k);
        Bytes file = k.write();
        if (c.file) c.file(file);
        std::vector<std::string> lines;
        pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
        // The store's size is compared afterwards, so a refused file must not leave a half-made
        // texture record behind.
        const uint32_t before = gl::module().engine->textures.size();
        EXPECT_EQ(createTextureFromKtx2Flags(file.data(), file.size(), 0), -1) << c.what;
        pkgSetLogSink({});
        EXPECT_EQ(gl::module().engine->textures.size(), before) << c.what;
        if (*c.line) {
            // An assertion that stops the test, since the next line reads the first entry. The
            // expected text is matched as a prefix, which lets a case leave out the part of a
            // message that varies.
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << c.what << ": " << lines[0];
        }
    }
}

TEST_F(Textures, LightPageKnobsShapeKtx2Pages) {
    struct Case {
        const char* what;
        const char* hdr;   // VUVOZI_LIGHTMAP_HDR
        const char* mips;  // VUVOZI_LIGHTMAP_MIPS
        uint32_t vkFormat;
        uint8_t colourModel;
        uint32_t cap;
        gfx::TextureFormat format;
        uint32_t levels, width;
    };
    using F = gfx::TextureFormat;
    // The level cap applies before the size cap: a 64-wide page of 7 levels capped at 4 keeps 64,
    // 32, 16 and 8, and a size cap of 16 then leaves two. In the other order four would remain.
    // Caps that read as 0 or -1 keep all 7 levels, and format 157 ignores both knobs.
    const Case cases[] = {
        {"an HDR page, automatic", nullptr, nullptr, 0, 0xA7, 0, F::BC6H, 7, 64},
        {"forced ASTC, empty cap", "astc", "", 0, 0xA7, 0, F::ASTC4x4, 7, 64},
        {"forced BC6H, 4 levels", "bc6h", "4", 0, 0xA7, 0, F::BC6H, 4, 64},
        {"half float, non-numeric cap reads 0", "half", "many", 0, 0xA7, 0, F::RGBA16F, 7, 64},
        {"an unknown letter is automatic", "x", "-1", 0, 0xA7, 0, F::BC6H, 7, 64},
        {"a raw page keeps 3 levels", "a", "3", 37, 1, 0, F::RGBA8, 3, 64},
        {"level cap, then the size cap", nullptr, "4", 43, 1, 16, F::SRGB8_A8, 2, 16},
        {"other formats are not light pages", "h", "2", 157, 1, 0, F::Compressed, 7, 64},
    };
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    for (const Case& c : cases) {
        setTextureMaxSize(c.cap);
        Ktx2 k;
        k.vkFormat = c.vkFormat, k.colourModel = c.colourModel, k.levels = 7;
        k.fill();
        const Bytes file = k.write();
        // The knobs are passed as parsed arguments rather than read from the environment, so each
        // case can use its own values within one process.
        const int32_t id = gl::readKtx2With(file.data(), file.size(), 0, gl::lightmapMipsFrom(c.mips),
                                            gl::hdrPageSettingFrom(c.hdr));
        ASSERT_GE(id, 0) << c.what;
        EXPECT_EQ(record(id)->format, uint32_t(c.format)) << c.what;
        EXPECT_EQ(record(id)->levels, c.levels) << c.what;
        EXPECT_EQ(record(id)->width, c.width) << c.what;
    }
    pkgSetLogSink({});
    // Only the process's first HDR page names the format.
    EXPECT_EQ(lines, std::vector<std::string>{"[texture] HDR light pages as BC6H\n"});
}

TEST(LightmapMipsKnob, ReadsDecimalWithUnsetAsNoCap) {
    // Unset and empty both mean no cap, -1. Otherwise the leading decimal number counts, so "12x"
    // reads 12, and text with no leading number reads 0.
    const std::pair<const char*, int32_t> cases[] = {{nullptr, -1}, {"", -1}, {"0", 0},  {"4", 4},
                                                     {"abc", 0},    {"-1", -1}, {"12x", 12}};
    for (const auto& [value, want] : cases) EXPECT_EQ(gl::lightmapMipsFrom(value), want) << (value ? value : "unset");
}

// ---- asynchronous loads

struct Done {
    // Answers in order of completion, which need not be the order of the requests: a texture id,
    // -1 for a failed load or -2 for an abandoned one.
    std::vector<int64_t> results;
    // A test that stops early (a failed wait) leaves loads that would answer into a freed record:
    // they answer now.
    ~Done() { abandonTextureLoads(); }
    static void record(unsigned result, void* user) {
        // The result arrives unsigned. Going through int32_t first turns 0xFFFFFFFF back into -1;
        // widened directly it would become 4294967295 and pass for an id.
        static_cast<Done*>(user)->results.push_back(int32_t(result));
    }
};

/// Polls until n loads completed (decodes run on the workers); bounded so a hang fails, with room
/// for sanitizer builds on a busy machine, where six large decodes one after another take tens of
/// seconds.
void pollUntil(Done& done, size_t n) {
    // Reaching the deadline only ends the loop and reports nothing, so each caller has to assert
    // the number of results before reading them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (done.results.size() < n && std::chrono::steady_clock::now() < end) {
        // Completions are expected to arrive through this call on the test's own thread, which is
        // why Done can use a plain vector without a lock.
        pollTextureLoads();
        std::this_thread::yield();
    }
}

TEST(LightmapMipsKnob, ShapesTheSunLevelsAndThePageSampler) {
    struct Case {
        int32_t knob;
        uint32_t levels, sunLevels;
    };
    // The result is the smaller of the page's levels and the knob, but at least 1: a knob of 4
    // gives 4 of 9 levels, and a knob of 0 or a page with 0 levels still gives 1. A knob of -1
    // sets no limit.
    for (const Case& c : {Case{-1, 9, 9}, Case{4, 9, 4}, Case{4, 0, 1}, Case{0, 9, 1}, Case{-1, 0, 1}, Case{12, 3, 3}}) {
        EXPECT_EQ(gl::lightmapSunLevels(c.levels, c.knob), c.sunLevels) << c.knob << " " << c.levels;
    }
    EXPECT_EQ(gl::lightmapAnisoFrom(nullptr), 8);
    EXPECT_EQ(gl::lightmapAnisoFrom("16"), 16);
    // Values above 16 and text that is no number fall back to the default of 8; they are not
    // clamped.
    EXPECT_EQ(gl::lightmapAnisoFrom("17"), 8);
    EXPECT_EQ(gl::lightmapAnisoFrom("x"), 8);
    struct Sampler {
        int32_t knob, aniso;
        float global;
        uint32_t minFilter, anisoLog2;
    };
    // The larger of the page's and the global anisotropy wins and is stored as its base-2
    // logarithm: 2 with a global 16 gives 4, and 8 with a global 2 gives 3. A page value of 1
    // turns it off even under a global 16. A knob of 0 also turns it off and selects a different
    // minification filter.
    const Sampler samplers[] = {{-1, 8, 2.0f, 5, 3}, {0, 8, 2.0f, 1, 0}, {3, 1, 16.0f, 5, 0},
                                {-1, 2, 16.0f, 5, 4}, {2, 16, 1.0f, 5, 4}};
    for (const Sampler& c : samplers) {
        const uint32_t word = gl::lightmapPageSampler(c.knob, c.aniso, c.global);
        // The word packs the magnification filter in bit 0, the minification filter in bits 1 to
        // 3, the wrap modes in bits 4 to 9 and the anisotropy logarithm from bit 10 up.
        EXPECT_EQ(word & 1u, 1u);
        EXPECT_EQ((word >> 1) & 7u, c.minFilter) << c.knob;
        EXPECT_EQ((word >> 4) & 0x3Fu, 0u);  // clamped in every direction
        EXPECT_EQ(word >> 10, c.anisoLog2) << c.knob << " " << c.aniso << " " << c.global;
    }
}

TEST_F(Textures, RealImagesDecodeOnTheWorkersToTheirHeaderSizes) {
    struct Case {
        const char* file;
        int w, h;
    };
    const Case cases[] = {{"/3DS/test.png", 512, 512}, {"/3DS/CWALL02.jpg", 800, 446}};
    Done done;
    for (const Case& c : cases) {
        // These bytes are freed at the end of each iteration, before the first poll, so the test
        // also relies on a load not needing the caller's buffer once the call has returned.
        const Bytes bytes = readFile(std::string(ASSIMP_MODELS_DIR) + c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        createTextureAsync(bytes.data(), bytes.size(), 0, Done::record, &done);
    }
    EXPECT_TRUE(done.results.empty());  // never inside the call
    pollUntil(done, 2);
    ASSERT_EQ(done.results.size(), 2u);
    for (int64_t id : done.results) {
        ASSERT_GE(id, 0);
        // Either image may finish first, so the width tells them apart: 512 for the PNG and 800
        // for the JPEG.
        const bool png = getTextureWidth(int(id)) == 512;
        EXPECT_EQ(getTextureHeight(int(id)), png ? 512 : 446);
        EXPECT_EQ(record(int32_t(id))->format, uint32_t(gfx::TextureFormat::SRGB8_A8));
    }
}

/// A one-colour PNG of w x h.
Bytes plainPng(int w, int h) {
    return gltest::encodePng(std::vector<uint8_t>(size_t(w) * h * 4, 0x40), w, h);
}

TEST_F(Textures, PngChunksPastTheEndAreRefusedBeforeDecoding) {
    // A chunk that declares more data than the bytes hold is refused before stb_image sees it
    // (it grows its buffer to an IDAT's declared length before reading: 4 GiB for 0xFFFFFFFF).
    const Bytes png = plainPng(16, 8);
    // The search leaves out the literal's terminating zero. A PNG chunk stores its length in the
    // four bytes before its type, so stepping back 4 gives the start of the chunk.
    const size_t idat = size_t(std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) -
                               png.begin()) - 4;
    // Also catches a failed search: idat would then be the file size minus 4, and this comparison
    // would fail.
    ASSERT_LT(idat + 12, png.size());
    // Counts everything up to the end of the file, including the IDAT checksum and the closing
    // IEND chunk. Declaring exactly this length still fits; one more does not.
    const uint32_t room = uint32_t(png.size() - idat - 8);  // bytes after its length and type
    auto declaring = [&](uint32_t length) {
        Bytes b = png;
        // PNG lengths are big endian, so the highest byte goes first.
        for (int k = 0; k < 4; ++k) b[idat + k] = uint8_t(length >> (24 - 8 * k));
        return b;
    };
    auto emptyIdat = [&](size_t at) {  // a zero-length IDAT (with a CRC, unchecked) inserted at `at`
        Bytes b = png;
        const uint8_t chunk[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
        b.insert(b.begin() + long(at), std::begin(chunk), std::end(chunk));
        return b;
    };
    const Bytes found = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
                         0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF0, 0x76, 0x7F,
                         0x97, 0x00, 0x00, 0x00, 0x15, 0xF6, 0x44, 0x41, 0x54, 0xF0, 0x9C, 0x63, 0x53, 0x78, 0x68, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7E, 0x97, 0xF4, 0x40, 0xB5, 0x3F, 0x90, 0xA1, 0xDC,
                         0x0B, 0x7D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x44, 0x41, 0x54, 0x44, 0x2E, 0x42, 0x60, 0x82, 0x45,
                         0x4E, 0x44, 0x60};  // a leading empty IDAT behind an unknown chunk
    const Bytes jpeg = readFile(std::string(ASSIMP_MODELS_DIR) + "/3DS/CWALL02.jpg");
    struct Case {
        const char* what;
        Bytes bytes;
        bool fits;
    };
    // An empty IDAT is refused only when it comes before the image data. The accepted one is
    // inserted at idat + room - 4, which is 12 bytes before the end, where the IEND chunk begins.
    const Case cases[] = {
        {"as written", png, true},
        {"Debian's PNG", readFile(std::string(ASSIMP_MODELS_DIR) + "/3DS/test.png"), true},
        {"a JPEG", jpeg, true},
        {"IDAT up to the last byte", declaring(room), true},
        {"IDAT one byte past the end", declaring(room + 1), false},
        {"IDAT of 4 GiB", declaring(0xFFFFFFFFu), false},
        {"cut inside IDAT", Bytes(png.begin(), png.begin() + long(idat) + 10), false},
        {"an empty IDAT before the data", emptyIdat(idat), false},
        {"an empty IDAT after the data", emptyIdat(idat + room - 4), true},
        {"the fuzzer's file", found, false},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.what;
        EXPECT_EQ(core::pngChunksFit(c.bytes.data(), c.bytes.size()), c.fits) << c.what;
        if (!c.fits) {
            // The loader itself must turn down whatever the chunk check rejects, so the two are
            // tested together on the same bytes.
            EXPECT_EQ(createTextureNow(c.bytes.data(), c.bytes.size(), 0), -1) << c.what;
        }
    }
    EXPECT_GE(createTextureNow(png.data(), png.size(), 0), 0);
}

TEST_F(Textures, JpegHuffmanTablesPastTheirSegmentAreRefusedBeforeDecoding) {
    // stb_image writes a table's code sizes into a 257-entry array without checking the count.
    const Bytes jpeg = readFile(std::string(ASSIMP_MODELS_DIR) + "/3DS/CWALL02.jpg");
    ASSERT_FALSE(jpeg.empty());
    const Bytes found = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC4, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 'd', '.', 's', 'h', 'a', 'd',
                         'o', 'w', 'm', 'a', 'p', '.', 'd', 'z', 'f', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0};
    // The counts say how many codes there are of each length from 1 to 16, and symbols is how many
    // symbol bytes really follow. Passing the two separately allows a table that promises more
    // than it holds, such as 4 codes with 2 symbols.
    auto table = [](std::vector<uint8_t> counts, size_t symbols) {  // one DHT segment after SOI
        Bytes b = {0xFF, 0xD8, 0xFF, 0xC4, 0, 0, 0x00};
        counts.resize(16);
        b.insert(b.end(), counts.begin(), counts.end());
        b.resize(b.size() + symbols);
        // A JPEG segment's length includes its own two bytes but not the marker, so the four bytes
        // of SOI and DHT marker are subtracted. For 256 symbols that gives 279 - 4 = 275. The end
        // marker is appended afterwards so that it is not counted.
        const size_t length = b.size() - 4;
        b[4] = uint8_t(length >> 8);
        b[5] = uint8_t(length);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    const Bytes filled = [&] {  // 257 codes behind fill bytes, which stb_image skips
        Bytes b = table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255}, 257);
        b.insert(b.begin(), {0xFF, 0xFF, 0xFF});
        return b;
    }();
    struct Case {
        const char* what;
        Bytes bytes;
        bool fits;
    };
    const Case cases[] = {
        {"Debian's JPEG", jpeg, true},
        {"256 codes", table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, 256), true},
        {"257 codes", table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255}, 257), false},
        {"codes past the segment", table({4}, 2), false},
        {"the fuzzer's file", found, false},
        {"fill bytes before the start", filled, false},
    };
    for (const Case& c : cases) {
        // A passing answer speaks only for the tables. The 256-code file has no image data, so
        // only the rejected files are also handed to the loader.
        EXPECT_EQ(core::jpegTablesFit(c.bytes.data(), c.bytes.size()), c.fits) << c.what;
        if (!c.fits) {
            EXPECT_EQ(createTextureNow(c.bytes.data(), c.bytes.size(), 0), -1) << c.what;
        }
    }
}

TEST_F(Textures, DecodesWaitForTheByteBudgetAndAbandonLeavesThemRunning) {
    // Six 1024 x 1024 images (4 MiB decoded each) under a 6 MiB budget decode one at a time.
    const Bytes png = plainPng(1024, 1024);
    // Must be set before the loads are queued. One decoded image takes 4 MiB, so a second at the
    // same time would need 8 MiB and exceed the budget.
    setTextureDecodeBudget(6u << 20);
    // Reading the peak also resets it; this discards whatever earlier tests reached.
    takeTextureDecodePeak();
    Done done;
    for (int i = 0; i < 6; ++i) createTextureAsync(png.data(), png.size(), 0, Done::record, &done);
    pollUntil(done, 6);
    ASSERT_EQ(done.results.size(), 6u);
    for (int64_t id : done.results) EXPECT_EQ(getTextureWidth(int(id)), 1024);
    // Exactly one image's worth: a peak of 8 MiB would mean that two decodes had overlapped.
    EXPECT_EQ(takeTextureDecodePeak(), 4u << 20);
    // Abandoned at once, running or queued: every load answers -2 from the call, and the next
    // load starts a fresh pool.
    Done abandoned;
    for (int i = 0; i < 6; ++i) createTextureAsync(png.data(), png.size(), 0, Done::record, &abandoned);
    abandonTextureLoads();
    // Checked without polling, since the abandon call itself has to deliver all six answers.
    EXPECT_EQ(abandoned.results, std::vector<int64_t>(6, -2));
    // A budget of zero must not stall decoding: the load below still has to complete.
    setTextureDecodeBudget(0);
    Done again;
    createTextureAsync(png.data(), png.size(), 0, Done::record, &again);
    pollUntil(again, 1);
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_GE(again.results[0], 0);
}

TEST_F(Textures, FailedAndCancelledLoads) {
    const Bytes png = readFile(std::string(ASSIMP_MODELS_DIR) + "/3DS/test.png");
    Done done;
    createTextureAsync(png.data(), png.size() / 2, 0, Done::record, &done);  // truncated
    Ktx2 k;
    // The default container declares 0 levels and carries one 64x32 level, so this also loads a
    // file whose header leaves the level count at zero.
    k.fill();
    const Bytes ktx = k.write();
    createTextureAsync(ktx.data(), ktx.size(), 0, Done::record, &done);
    // Even the container, which needs no worker to decode it, must not answer from inside the call
    // that requested it.
    EXPECT_TRUE(done.results.empty());
    pollUntil(done, 2);
    ASSERT_EQ(done.results.size(), 2u);
    // The container was read at once; either may complete first.
    const int64_t made = done.results[0] == -1 ? done.results[1] : done.results[0];
    // Together with the width check this requires exactly one failure: if both had failed, made
    // would be -1 and its width 0 instead of 64.
    EXPECT_EQ(std::min(done.results[0], done.results[1]), -1);
    EXPECT_EQ(getTextureWidth(int(made)), 64);

    Done cancelled;
    createTextureAsync(png.data(), png.size(), 1, Done::record, &cancelled);
    createTextureAsync(png.data(), png.size(), 1, Done::record, &cancelled);
    // Destroying the engine with loads outstanding must answer each of them with -2 before it
    // returns, as the results are read straight afterwards without a poll.
    destroyEngine();
    EXPECT_EQ(cancelled.results, (std::vector<int64_t>{-2, -2}));
}

}  // namespace
