// Model loading: real GLB files through the load slots, their order, capacity and summary line,
// refusals and clones.
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/cmodel.h>
#include <gl/cscene.h>
#include <gl/texture_loads.h>

#include <core/log.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glb_loads.h"
#include "materials.h"
#include "encoded_image.h"
#include "glb_fixture.h"
#include "gltf_builder.h"
#include "texture_loads.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector rather than an error, so a missing model file
// shows up later as a refused load or a failed emptiness check.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
// Read from disk on the first call and kept for the whole process. Tests that need altered bytes
// work on a copy.
const Bytes& boxTextured() {
    static Bytes b = readFile(std::string(ASSIMP_MODELS_DIR) + "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    return b;
}

// The tests share one pattern: loadGlb answers a root at once, or 0 for refused bytes, and
// glbPollLoads later hands that root out when its load is complete. Models with images also need
// the texture poll to run in between, unless the load slots are set to 0.
class GlbLoads : public gltest::ModelTest {};

// The buffer is sized to the capacity first and then cut to the number of roots written. A root is
// handed out once, so a caller has to keep the result of the poll that returned it.
std::vector<uint32_t> poll(uint32_t capacity) {
    std::vector<uint32_t> out(capacity);
    out.resize(glbPollLoads(out.data(), capacity));
    return out;
}

TEST_F(GlbLoads, SlotsHandLoadsOutInCallOrderWithOneSummary) {
    // Bare JSON without buffers or images, so no load has to wait for a decode and only the slots
    // set the pace.
    const std::string model = R"({"asset":{"version":"2.0"},"nodes":[{"name":"a","children":[1]},{"name":"b"}]})";
    std::vector<std::string> lines;
    // The sink writes into a local vector by reference, so it has to be taken out again before
    // that vector goes out of scope.
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    std::vector<uint32_t> roots;
    for (int i = 0; i < 10; ++i) roots.push_back(loadGlb(reinterpret_cast<const uint8_t*>(model.data()), model.size()));
    for (uint32_t r : roots) EXPECT_NE(r, 0u);
    // Eight slots by default: eight admitted by the first poll, handed out three at a time.
    std::vector<uint32_t> got = poll(3);
    EXPECT_EQ(got, std::vector<uint32_t>(roots.begin(), roots.begin() + 3));
    // Seven roots are left after the first poll: five already admitted and two that had to wait
    // for a slot. The bound of five rounds turns a stalled queue into a failed comparison instead
    // of an endless loop.
    for (int i = 0; i < 5 && got.size() < roots.size(); ++i) {
        const std::vector<uint32_t> more = poll(64);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, roots);
    EXPECT_TRUE(poll(64).empty());
    pkgSetLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    // Ten loads through eight slots still count as one burst with one line. Only the start and the
    // slot count are compared; the text between them may vary.
    EXPECT_EQ(lines[0].rfind("[glb] loads: 10 asset(s), ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("(8 slot(s))\n"), std::string::npos) << lines[0];
}

TEST_F(GlbLoads, RealModelsBuildTheirNodesAndClones) {
    struct Case {
        const char* file;
        size_t nodes;
    };
    // A node count of 0 means that no fixed number is expected; such a model is still checked
    // against the node count of its own document.
    const Case cases[] = {{"/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", 2},
                          {"/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 0}};
    for (const Case& c : cases) {
        const Bytes b = readFile(std::string(ASSIMP_MODELS_DIR) + c.file);
        const uint32_t root = loadGlb(b.data(), b.size());
        ASSERT_NE(root, 0u) << c.file;
        const gfx::GlbInstance& inst = gl::module().glbInstances.at(root);
        if (c.nodes) {
            EXPECT_EQ(inst.nodeEntities.size(), c.nodes) << c.file;
        }
        std::vector<uint32_t> below;
        gl::collectSubtree(root, below);
        // The entities under the root must match the document's nodes in number, so a node dropped
        // or created twice fails here.
        EXPECT_EQ(below.size(), inst.document->nodes.size()) << c.file;
        const uint32_t clone = gl::cloneGlb(root);
        ASSERT_NE(clone, 0u);
        std::vector<uint32_t> cloneBelow;
        gl::collectSubtree(clone, cloneBelow);
        EXPECT_EQ(cloneBelow.size(), below.size());
        EXPECT_EQ(gl::module().glbInstances.at(clone).document, inst.document);  // one asset
    }
    EXPECT_EQ(gl::cloneGlb(createEntity()), 0u);  // no model root

    // BoxTextured is the unit cube around the origin, for its gltfpack-compressed variant too.
    for (const std::string& file :
         {std::string(ASSIMP_MODELS_DIR) + "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", std::string(GL_BOX_CNOQ)}) {
        const Bytes b = readFile(file);
        ASSERT_FALSE(b.empty()) << file;
        float box[6] = {};
        // The bounds are read straight after loadGlb without a poll, so the geometry has to be in
        // place before the images are decoded. The first three values are the minimum, the last
        // three the maximum.
        computeBoundingBox(loadGlb(b.data(), b.size()), box);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(box[k], -0.5f, 1e-5f) << k;
            EXPECT_NEAR(box[3 + k], 0.5f, 1e-5f) << k;
        }
    }
}

TEST_F(GlbLoads, ASlotWaitsForItsImages) {
    const uint32_t root = loadGlb(boxTextured().data(), boxTextured().size());
    ASSERT_NE(root, 0u);
    EXPECT_TRUE(poll(64).empty());  // its PNG is decoding; answers arrive only through the texture poll
    // 0xFFFFFFFF is the answer while the image has no texture yet.
    EXPECT_EQ(gl::glbImageTexture(root, 0), 0xFFFFFFFFu);
    std::vector<uint32_t> got;
    // The condition stores each poll's result, because the successful poll also removes the root
    // from the queue and a second call could not fetch it again.
    EXPECT_TRUE(gltest::pollDecodesUntil([&] { return !(got = poll(64)).empty(); }));
    EXPECT_EQ(got, std::vector<uint32_t>{root});
    const uint32_t texture = gl::glbImageTexture(root, 0);
    ASSERT_NE(texture, 0xFFFFFFFFu);
    EXPECT_GT(getTextureWidth(int(texture)), 0);
}

TEST_F(GlbLoads, AtOnceLoadsDecodeTheirImagesBeforeTheyReturn) {
    // With 0 slots loadGlb does the whole work inside the call; the -1 further down returns to
    // loading through the workers. The setting outlives a single load, so it has to be put back.
    gl::setGlbLoadSlots(0);
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    const uint32_t root = loadGlb(boxTextured().data(), boxTextured().size());
    ASSERT_NE(root, 0u);
    // The texture exists and is bound before the root is handed out; nothing is left to decode.
    const uint32_t texture = gl::glbImageTexture(root, 0);
    ASSERT_NE(texture, 0xFFFFFFFFu);
    const uint32_t node = gl::module().glbInstances.at(root).nodeEntities.at(1);
    const uint32_t mi = gl::module().engine->renderables.at(node).primitives.at(0).materialInstance;
    EXPECT_EQ(gl::materialInstanceRecord(mi)->samplers.at("baseColorMap").texture, texture);
    EXPECT_EQ(pollTextureLoads(), 0);
    // A root loaded at once still passes through the poll, exactly once, so callers can treat both
    // ways of loading alike.
    EXPECT_EQ(poll(64), std::vector<uint32_t>{root});
    EXPECT_TRUE(poll(64).empty());
    gl::setGlbLoadSlots(-1);
    pkgSetLogSink({});
    for (const std::string& l : lines) EXPECT_EQ(l.find("[glb] loads:"), std::string::npos) << l;  // no burst summary
}

TEST_F(GlbLoads, ImagesOfIdenticalBytesDecodeOnce) {
    // BoxTextured with 16 images naming its one PNG (the texture still names image 0).
    const Bytes& box = boxTextured();
    // A GLB starts with a 12-byte header, followed by the JSON chunk: its length at byte 12, its
    // type at byte 16 and its text from byte 20.
    uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, box.data() + 12, 4);
    std::string json(box.begin() + 20, box.begin() + 20 + jsonLength);
    const std::string one = R"({"bufferView":3,"mimeType":"image/png"})";
    std::string many = one;
    for (int i = 1; i < 16; ++i) many += "," + one;
    // The search needs the image entry exactly as the file spells it; a differently formatted file
    // stops the test here instead of passing with a single image.
    const size_t at = json.find(one);
    ASSERT_NE(at, std::string::npos);
    json.replace(at, one.size(), many);
    while (json.size() % 4) json += ' ';
    Bytes glb(box.begin(), box.begin() + 12);
    // The length is taken after the padding, because GLB chunks end on a multiple of four bytes
    // and the next chunk is found by this length.
    const uint32_t head[2] = {uint32_t(json.size()), 0x4E4F534Au};
    glb.insert(glb.end(), reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + 8);
    glb.insert(glb.end(), json.begin(), json.end());
    glb.insert(glb.end(), box.begin() + 20 + jsonLength, box.end());
    // The header's total length at byte 8 can only be written once all chunks are in place; until
    // then it still holds the old file's size.
    const uint32_t total = uint32_t(glb.size());
    std::memcpy(glb.data() + 8, &total, 4);

    gl::setGlbLoadSlots(0);
    const size_t before = gl::module().engine->textures.size();
    const uint32_t root = loadGlb(glb.data(), glb.size());
    // Restored before the assertion, so a failed load does not leave the at-once setting behind
    // for later tests.
    gl::setGlbLoadSlots(-1);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(gl::module().engine->textures.size(), before + 1);
    const uint32_t texture = gl::glbImageTexture(root, 0);
    ASSERT_NE(texture, 0xFFFFFFFFu);
    for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(gl::glbImageTexture(root, i), texture) << i;
    // Through the workers too: at most one more decode answers all sixteen.
    const uint32_t async = loadGlb(glb.data(), glb.size());
    ASSERT_NE(async, 0u);
    bool answered = false;  // the at-once root is answered by the first poll too
    EXPECT_TRUE(gltest::pollDecodesUntil([&] {
        for (const uint32_t r : poll(64)) answered = answered || r == async;
        return answered;
    }));
    // Exactly one more texture: the sixteen images share one within this load, but the texture of
    // the earlier load is not reused.
    EXPECT_EQ(gl::module().engine->textures.size(), before + 2);
    EXPECT_NE(gl::glbImageTexture(async, 0), 0xFFFFFFFFu);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(gl::glbImageTexture(async, i), gl::glbImageTexture(async, 0)) << i;
}

/// A PNG or JPEG of w x h in a gradient.
Bytes encodedImage(bool jpeg, int w, int h) {
    // Four bytes per pixel. Widening w first keeps the product out of int arithmetic.
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    // i / 4 is the pixel's index, so its four channels get the same value. Bytes 1000 to 1003
    // belong to pixel 250 and get 250; the next pixel starts again at 0.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 4 % 251);
    return jpeg ? gltest::encodeJpeg(pixels, w, h, 80) : gltest::encodePng(pixels, w, h);
}

TEST(ModelImageCap, HalvesBothSidesTogetherUntilTheyFit) {
    // Halving rounds down, never goes below 1 and stops at the first size that fits, not at the
    // cap itself: 5000 under 16 runs 2500, 1250, 625, 312, 156, 78, 39, 19, 9, while the width of
    // 1 stays. A cap of 0 leaves the size alone.
    const struct {
        uint32_t cap, w, h, outW, outH;
    } cases[] = {
        {1024, 4096, 1024, 1024, 256}, {2, 5, 3, 2, 1},     {0, 4096, 1024, 4096, 1024}, {16, 1, 5000, 1, 9},
        {16, 16, 16, 16, 16},          {16, 17, 2, 8, 1},   {1, 2, 2, 1, 1},             {16, 16384, 16384, 16, 16},
    };
    for (const auto& c : cases) {
        uint32_t w = c.w, h = c.h;
        capImageSize(c.cap, w, h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " cap " << c.cap;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " cap " << c.cap;
    }
}

// The texture cap reaches the PNG and JPEG images inside a model, decoded at once or on the
// workers. A texture a script makes from the same bytes keeps its size.
TEST_F(GlbLoads, ModelImagesFollowTheTextureCap) {
    struct Case {
        const char* what;
        bool jpeg;
        int w, h;
        uint32_t cap;
        int outW, outH;
    };
    // In the last case 40 x 3 is halved twice, to 20 x 1 and then 10 x 1; the height has reached 1
    // while the width still needs another step.
    const Case cases[] = {
        {"PNG under 1024", false, 4096, 1024, 1024, 1024, 256}, {"JPEG under 1024", true, 4096, 1024, 1024, 1024, 256},
        {"PNG without a cap", false, 4096, 1024, 0, 4096, 1024}, {"JPEG within the cap", true, 300, 200, 1024, 300, 200},
        {"PNG under 16", false, 40, 3, 16, 10, 1},
    };
    for (const Case& c : cases) {
        const Bytes image = encodedImage(c.jpeg, c.w, c.h);
        // The image travels inside the JSON as a data URI. No texture or material refers to it,
        // and it must be decoded all the same.
        const std::string model = R"({"asset":{"version":"2.0"},"images":[{"uri":"data:image/)" +
                                  std::string(c.jpeg ? "jpeg" : "png") + ";base64," +
                                  gltest::GltfBuilder::base64(image) + R"("}],"nodes":[{"name":"a"}]})";
        for (const bool atOnce : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (atOnce ? ", at once" : ", on the workers"));
            // Cap and slots have to be set before loadGlb, since an at-once load decodes its
            // images within that call.
            setTextureMaxSize(c.cap);
            gl::setGlbLoadSlots(atOnce ? 0 : -1);
            const uint32_t root = loadGlb(reinterpret_cast<const uint8_t*>(model.data()), model.size());
            ASSERT_NE(root, 0u);
            bool answered = false;
            // Also run for the at-once load, so its root is taken from the queue and does not turn
            // up in the next round's poll.
            EXPECT_TRUE(gltest::pollDecodesUntil([&] {
                for (const uint32_t r : poll(64)) answered = answered || r == root;
                return answered;
            }));
            const int texture = int(gl::glbImageTexture(root, 0));
            ASSERT_NE(uint32_t(texture), 0xFFFFFFFFu);
            EXPECT_EQ(getTextureWidth(texture), c.outW);
            EXPECT_EQ(getTextureHeight(texture), c.outH);
            // The expected number of mip levels comes from the capped size, not from the size of
            // the encoded image.
            EXPECT_EQ(getTextureLevels(texture), gl::fullMipLevels(uint32_t(c.outW), uint32_t(c.outH)));
        }
        setTextureMaxSize(c.cap);
        const int32_t plain = createTextureNow(image.data(), image.size(), 0);
        ASSERT_GE(plain, 0);
        EXPECT_EQ(getTextureWidth(plain), c.w);
    }
    // Both settings reach beyond this test's own loads, so the defaults are put back: worker
    // loading and no cap.
    gl::setGlbLoadSlots(-1);
    setTextureMaxSize(0);
}

TEST_F(GlbLoads, RefusedBytesAnswerZeroWithOneLine) {
    const Bytes& b = boxTextured();
    // Its 36 indices claimed as 99: the accessor runs past its buffer view.
    Bytes overrun = b;
    const std::string count = "\"count\":36,";
    auto at = std::search(overrun.begin(), overrun.end(), count.begin(), count.end());
    ASSERT_NE(at, overrun.end());
    // The replacement has the same length as the text it overwrites, so the chunk lengths and
    // offsets stay right and only the accessor's count is wrong.
    std::copy_n("\"count\":99,", count.size(), at);
    // Counts by walking the entity table, so an entity that a refused load created and left behind
    // is noticed even though no root was returned.
    const auto liveEntities = [] {
        size_t n = 0;
        gl::module().engine->entities.forEach([&](uint32_t, auto&) { ++n; });
        return n;
    };
    const size_t before = liveEntities();
    // The four inputs fail at different depths: a file cut in half, a well-formed container with a
    // bad accessor, twelve zero bytes in place of a header, and no bytes at all.
    const Bytes cases[] = {Bytes(b.begin(), b.begin() + b.size() / 2), overrun, Bytes(12, 0), Bytes()};
    for (const Bytes& c : cases) {
        std::vector<std::string> lines;
        pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
        EXPECT_EQ(loadGlb(c.data(), c.size()), 0u);
        pkgSetLogSink({});
        EXPECT_EQ(lines.size(), 1u);
    }
    // A refused load must not reach the poll either; otherwise a caller would receive a root that
    // loadGlb never gave it.
    EXPECT_TRUE(poll(64).empty());
    EXPECT_EQ(liveEntities(), before);  // nothing half-made left behind
    EXPECT_TRUE(gl::module().glbInstances.empty());
}

}  // namespace
