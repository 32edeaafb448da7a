// ac_svg_parse plus ac_svg_draw of a 1 MB document of Adwaita icons, in MB/s, beside libexpat
// passing over the same bytes with no handlers (the floor; goal: within 6×) and librsvg loading
// them with rsvg_handle_new_from_data (goal: at least 2× faster).
#include <canvas/ac.h>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string& document() {
    // Read once, in binary mode so that the length equals the file's bytes. A file that can't be
    // opened leaves the text empty, which BM_SvgParseDraw reports as having drawn nothing.
    static const std::string doc = [] {
        std::ifstream in(SVG_BENCH_DOC, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return doc;
}

// One context serves all iterations, so each draw replaces the previous list, while the document
// is parsed and freed anew each time.
void BM_SvgParseDraw(benchmark::State& state) {
    const std::string& doc = document();
    ac_context* ctx = ac_context_create();
    size_t floats = 0;
    for (auto _ : state) {
        ac_svg* svg = ac_svg_parse(doc.data(), doc.size());
        ac_drawlist out{};
        // Fits the document into 512 × 512; useColor 0 with no colour keeps its own paints.
        ac_svg_draw(ctx, svg, 512, 512, 0, nullptr, &out);
        // Only the count is kept, because the list's memory belongs to the context and changes
        // with the next draw.
        floats = static_cast<size_t>(out.count);
        ac_svg_free(svg);
    }
    // A refused document gives a null handle, which draws an empty list, so a failed parse also
    // ends here instead of passing as a very fast run.
    if (floats == 0) state.SkipWithError("the document drew nothing");
    state.counters["list_floats"] = static_cast<double>(floats);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    ac_context_destroy(ctx);
}
BENCHMARK(BM_SvgParseDraw)->Unit(benchmark::kMillisecond);

void BM_SvgExpatFloor(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        // A parser that has been given its final piece can't take another document without a
        // reset, so each pass creates its own.
        XML_Parser p = XML_ParserCreate(nullptr);
        // The last argument marks this piece as the final one, so expat also checks that the
        // document is complete.
        const XML_Status status = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
        if (status != XML_STATUS_OK) state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SvgExpatFloor)->Unit(benchmark::kMillisecond);

// Times loading alone; nothing is rendered, unlike BM_SvgParseDraw, which also records the
// drawing.
void BM_SvgLibrsvgLoad(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        GError* error = nullptr;
        RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(doc.data()), doc.size(), &error);
        if (!h) {
            // The message belongs to the error, so it is passed on before the error is freed.
            state.SkipWithError(error ? error->message : "librsvg refused the document");
            if (error) g_error_free(error);
            break;
        }
        g_object_unref(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SvgLibrsvgLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
