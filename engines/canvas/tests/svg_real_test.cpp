// Real documents no one here wrote: every SVG of the Adwaita, Tango and Breeze icon themes and the
// fixtures of librsvg's test suite (crash, render-crash and error cases included).
#include "draw_list.h"
#include "svg.h"

#include <canvas/ac.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace dadizaviz {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Matches the attribute called name written as a plain number of pixels; the number is group 1.
std::regex pixelAttribute(const char* name) {
    return std::regex(std::string(R"((?:^|\s))") + name + R"re(\s*=\s*["']\s*([0-9]*\.?[0-9]+)(px)?\s*["'])re");
}

/// The root element's attribute matched by attr (a pixelAttribute), else -1. Nested "svg" elements
/// set the document's size too (the last one read wins): not checked here.
float declared(const std::string& doc, const std::regex& attr) {
    const size_t start = doc.find("<svg");
    if (start == std::string::npos || doc.find("<svg", start + 1) != std::string::npos) return -1;
    const std::string tag = doc.substr(start, doc.find('>', start) - start);
    std::smatch m;
    if (!std::regex_search(tag, m, attr)) return -1;
    return std::stof(m[1].str());
}

std::vector<fs::path> svgFiles(const char* dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Themes link many names to one file: each file once.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        if (it->path().extension() == ".svg") out.push_back(it->path());
    }
    return out;
}

TEST(SvgRealInputs, ThemesAndFixturesLoadAtTheirDeclaredSize) {
    struct Corpus {
        const char* dir;
        bool allLoad;
    };
    const Corpus corpora[] = {{"/usr/share/icons/Adwaita", true},
                              {"/usr/share/icons/Tango", true},
                              {"/usr/share/icons/breeze", true},
                              {"/usr/libexec/installed-tests/RSVG/fixtures", false}};
    // Compiled once: building them per document took most of the test's time in Debug builds.
    const std::regex width = pixelAttribute("width"), height = pixelAttribute("height");
    ac_context* ctx = ac_context_create();
    for (const Corpus& corpus : corpora) {
        const std::vector<fs::path> files = svgFiles(corpus.dir);
        ASSERT_GT(files.size(), 100u) << corpus.dir << " (scripts/install-deps installs it)";
        size_t checked = 0;
        for (const fs::path& file : files) {
            const std::string doc = readFile(file);
            ac_svg* svg = ac_svg_parse(doc.data(), doc.size());
            if (!svg) {
                EXPECT_FALSE(corpus.allLoad) << file;
                continue;
            }
            float w = 0, h = 0;
            ac_svg_size(svg, &w, &h);
            EXPECT_TRUE(w > 0 && h > 0) << file;
            const float dw = declared(doc, width), dh = declared(doc, height);
            if (dw > 0) {
                EXPECT_NEAR(w, dw, 1e-3) << file;
                ++checked;
            }
            if (dh > 0) {
                EXPECT_NEAR(h, dh, 1e-3) << file;
            }
            ac_drawlist out{};
            ac_svg_draw(ctx, svg, 64, 48, 0, nullptr, &out);
            ac_svg_free(svg);
        }
        if (corpus.allLoad) {
            EXPECT_GT(checked, 0u) << corpus.dir;
        }
    }
    ac_context_destroy(ctx);
}

struct Painted {
    std::vector<PaintData> paints;
};

Painted paintsOf(const std::string& doc) {
    Painted out;
    auto svg = parseSvg(doc.data(), doc.size());
    if (!svg) return out;
    DrawList list;
    drawSvg(list, *svg, 0, 0, nullptr);
    std::vector<const char*> strings;
    for (const std::string& s : list.strings) strings.push_back(s.c_str());
    DrawReader r{list.floats.data(), static_cast<int32_t>(list.floats.size()), strings.data(),
                 static_cast<int32_t>(strings.size())};
    int32_t kind = 0, end = 0;
    while (r.next(kind, end)) {
        if (kind == static_cast<int32_t>(Draw::FILL_PATH)) {
            r.i();
            out.paints.push_back(r.paint());
        } else if (kind == static_cast<int32_t>(Draw::STROKE_PATH)) {
            r.stroke();
            out.paints.push_back(r.paint());
        }
        r.pos = end;
    }
    return out;
}

TEST(SvgRealInputs, BreezeClassRuleAndCurrentColor) {
    // A style element's class rule sets color; the path fills with currentColor.
    const std::string doc = readFile("/usr/share/icons/breeze/actions/16/zoom-in.svg");
    ASSERT_NE(doc.find("ColorScheme-Text"), std::string::npos);
    const Painted p = paintsOf(doc);
    ASSERT_EQ(p.paints.size(), 1u);
    const Color& c = p.paints[0].color;
    EXPECT_EQ(p.paints[0].kind, static_cast<int32_t>(PaintKind::COLOR));
    EXPECT_NEAR(c.r * 255, 0x23, 1e-3);
    EXPECT_NEAR(c.g * 255, 0x26, 1e-3);
    EXPECT_NEAR(c.b * 255, 0x29, 1e-3);
}

TEST(SvgRealInputs, TangoGradientsAreSortedLinearAndRadialPaints) {
    // Tango draws with gradients reached through href chains, in user space, under gradientTransform.
    size_t linear = 0, radial = 0;
    for (const fs::path& file : svgFiles("/usr/share/icons/Tango/scalable")) {
        const std::string doc = readFile(file);
        for (const PaintData& paint : paintsOf(doc).paints) {
            if (paint.kind == static_cast<int32_t>(PaintKind::LINEAR)) ++linear;
            else if (paint.kind == static_cast<int32_t>(PaintKind::RADIAL)) ++radial;
            else continue;
            ASSERT_GE(paint.stops.size(), 2u) << file;
            for (size_t i = 1; i < paint.stops.size(); ++i)
                ASSERT_LE(paint.stops[i - 1].offset, paint.stops[i].offset) << file;
        }
    }
    EXPECT_GT(linear, 1000u);
    EXPECT_GT(radial, 100u);
}

// The reader a host would install, over the disk: paths under kServed only, with the reason.
constexpr const char* kServed = "/usr/share/icons/Adwaita/";
uint8_t* servedFiles(const char* path, size_t* outLength, char* reason, size_t reasonSize) {
    *outLength = 0;
    if (std::string(path).rfind(kServed, 0) != 0) {
        snprintf(reason, reasonSize, "%s: outside the served folder", path);
        return nullptr;
    }
    const std::string bytes = readFile(path);
    auto* copy = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    *outLength = bytes.size();
    return copy;
}

struct LogLines {
    std::vector<std::string> lines;
    LogLines() { pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); }); }
    ~LogLines() { pkgSetLogSink({}); }
};

void expectSameImage(const SvgImage& a, const SvgImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    ASSERT_EQ(a.shapes.size(), b.shapes.size());
    for (size_t i = 0; i < a.shapes.size(); ++i) {
        ASSERT_EQ(a.shapes[i].paths.size(), b.shapes[i].paths.size()) << "shape " << i;
        for (size_t k = 0; k < a.shapes[i].paths.size(); ++k) {
            EXPECT_EQ(a.shapes[i].paths[k].pts, b.shapes[i].paths[k].pts) << "shape " << i << " path " << k;
        }
        EXPECT_EQ(a.shapes[i].text, b.shapes[i].text) << "shape " << i;
    }
}

// A file is read whole through the installed reader and parsed as its bytes would be; without a
// reader, or with the reader refusing, nothing is read and one line says why.
TEST(SvgFile, ReadsThroughTheInstalledReaderOnly) {
    const std::vector<fs::path> files = svgFiles(kServed);
    ASSERT_GT(files.size(), 100u);
    const std::string first = files.front().string();
    {
        LogLines log;
        ac_set_file_reader(nullptr);
        EXPECT_EQ(svgParseFile(first.c_str(), "px", 96.0f), nullptr);
        ac_set_file_reader(servedFiles);
        EXPECT_EQ(svgParseFile("/etc/passwd", "px", 96.0f), nullptr);
        EXPECT_EQ(svgParseFile(nullptr, "px", 96.0f), nullptr);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"svgParseFile: no file reader to read '" + first + "' with",
                                                       "svgParseFile: /etc/passwd: outside the served folder",
                                                       "svgParseFile: no path"}));
    }
    size_t parsed = 0;
    for (size_t i = 0; i < files.size(); i += 7) {
        SCOPED_TRACE(files[i].string());
        std::string doc = readFile(files[i]);
        const std::unique_ptr<SvgImage> fromFile = svgParseFile(files[i].c_str(), "px", 96.0f);
        const std::unique_ptr<SvgImage> fromBytes = svgParseDocument(doc.data(), "px", 96.0f);
        ASSERT_NE(fromFile, nullptr);
        ASSERT_NE(fromBytes, nullptr);
        expectSameImage(*fromFile, *fromBytes);
        ++parsed;
    }
    EXPECT_GT(parsed, 20u);

    // A NUL in the file ends the document; an empty file is a document of size 0.
    ac_set_file_reader([](const char* path, size_t* n, char*, size_t) {
        static const char doc[] = "<svg width='3' height='2'/>\0<svg width='9' height='9'/>";
        *n = std::string(path) == "empty" ? 0 : sizeof doc - 1;
        auto* copy = static_cast<uint8_t*>(malloc(sizeof doc));
        memcpy(copy, doc, sizeof doc);
        return copy;
    });
    const std::unique_ptr<SvgImage> cut = svgParseFile("cut", "px", 96.0f), empty = svgParseFile("empty", "px", 96.0f);
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(cut->width, 3.0f);
    EXPECT_EQ(cut->height, 2.0f);
    EXPECT_EQ(empty->width, 0.0f);
    ac_set_file_reader(nullptr);
}

}  // namespace
}  // namespace dadizaviz
