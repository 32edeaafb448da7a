#pragma once
// A text measurer for tests, benchmarks and layout-dump: a leaf's text is a list of word widths
// laid greedily on lines at a limit (a fixed width; Definite(v): v; MaxContent: none;
// MinContent: 0). A line's first word always stays on it. It answers the fixed width or the
// widest line, the fixed height or lines × line height, and the baseline when one is set. A
// `fill` text that wraps at a Definite(v) room answers at least v, as a browser's text does.
// Every call is counted.
#include <uilayout/measure.h>

#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

namespace uilayout::testing {

struct Words {
    std::vector<float> widths;
    float line = 0;
    std::optional<float> baseline;
    bool fill = false;
};

class WordMeasurer final : public Measurer {
public:
    std::unordered_map<uint64_t, Words> texts;  // by (generation << 32 | index)
    uint64_t calls = 0;

    static uint64_t key(NodeId n) { return uint64_t(n.generation) << 32 | n.index; }
    void set(NodeId n, Words w) { texts[key(n)] = std::move(w); }

    MeasureOutput measure(NodeId node, const MeasureRequest& r) override {
        ++calls;
        const auto it = texts.find(key(node));
        if (it == texts.end()) return {};
        const Words& w = it->second;
        float limit = INFINITY;
        if (r.width) limit = *r.width;
        else if (r.available_width.is(Space::Kind::Definite)) limit = r.available_width.value;
        else if (r.available_width.is(Space::Kind::MinContent)) limit = 0;
        float widest = 0, current = 0;
        unsigned lines = 0;
        for (float word : w.widths) {
            if (lines == 0 || current + word > limit) {
                ++lines;
                current = word;
            } else {
                current += word;
            }
            widest = std::fmax(widest, current);
        }
        MeasureOutput out;
        const bool filled = w.fill && lines > 1 && !r.width && r.available_width.is(Space::Kind::Definite);
        out.width = r.width ? *r.width : filled ? std::fmax(widest, limit) : widest;
        out.height = r.height ? *r.height : float(lines) * w.line;
        out.baseline = w.baseline;
        return out;
    }
};

}  // namespace uilayout::testing
