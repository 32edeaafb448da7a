#pragma once
// The library-wide interning tables: texts, background gradients and box-shadow lists stored once
// behind ids that never change meaning, and the per-node shadow slots an animation rewrites.
#include <uicore/gradient.h>
#include <uicore/grammar.h>
#include <uicore/shadow.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace uicore {
namespace text {

/// A small string (24 bytes): up to 22 bytes inline, longer ones in an exact-size heap copy.
// Inline: every stored style value is made, moved into its layer and dropped through these.
class Text {
public:
    Text() { inline_[0] = 0; inline_[1] = 0; }
    explicit Text(std::string_view bytes) {
        if (bytes.size() <= kInline) {
            inline_[0] = 0;
            inline_[1] = static_cast<uint8_t>(bytes.size());
            if (!bytes.empty()) std::memcpy(inline_ + 2, bytes.data(), bytes.size());
        } else {
            make_heap(bytes);
        }
    }
    Text(const Text& other) : Text(other.bytes()) {}
    Text(Text&& other) noexcept {
        std::memcpy(static_cast<void*>(this), &other, sizeof(Text));
        other.inline_[0] = 0;
        other.inline_[1] = 0;
    }
    Text& operator=(const Text& other);
    Text& operator=(Text&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(static_cast<void*>(this), &other, sizeof(Text));
            other.inline_[0] = 0;
            other.inline_[1] = 0;
        }
        return *this;
    }
    ~Text() { release(); }

    std::string_view bytes() const {
        if (inline_[0] == 1) return {heap_.data_, heap_.size_};
        return {reinterpret_cast<const char*>(inline_ + 2), inline_[1]};
    }
    bool operator==(const Text& o) const { return bytes() == o.bytes(); }

private:
    static constexpr size_t kInline = 22;
    void make_heap(std::string_view bytes);
    void release() {
        if (inline_[0] == 1) delete[] heap_.data_;
        inline_[0] = 0;
        inline_[1] = 0;
    }
    union {
        uint8_t inline_[24];
        struct {
            uint64_t tag_;
            char* data_;
            size_t size_;
        } heap_;
    };
};
static_assert(sizeof(Text) == 24);

}  // namespace text

namespace tables {

/// A per-node shadow slot: the current buffer and the older ones kept alive for hosts.
struct Slot {
    std::unique_ptr<CuiShadow[]> current;
    size_t capacity = 0;
    size_t length = 0;
    std::vector<std::unique_ptr<CuiShadow[]>> retired;
    bool in_use = false;
};

class Tables {
public:
    /// "" gives 0 and touches nothing; equal texts give equal ids.
    uint32_t intern(std::string_view bytes);
    /// The text of an id (without its NUL); 0 and unknown ids give "". The data is never null.
    std::string_view text_of(uint32_t id) const;
    /// Entry as a C string (NUL-terminated); "" for unknown ids.
    const char* c_str(uint32_t id) const;

    /// A background value (layers at top-level commas) as a gradient id; 0 when any layer fails.
    /// Answers, failures included, are remembered by the trimmed text.
    uint32_t gradient_id(std::string_view text, const Units& units, float density);
    std::span<const CuiGradient> gradient_layers(uint32_t id) const;
    std::span<const gradient::Stop> gradient_stops(uint32_t id, size_t layer) const;

    /// A box-shadow text as a shadow-list id; a bad text gives 0 and warns once.
    uint32_t shadow_id(std::string_view text, const Units& units, Reads& reads, float density);
    uint32_t intern_shadows(std::span<const CuiShadow> list);
    std::span<const CuiShadow> shadow_of(uint32_t id) const;

    uint32_t slot_acquire();
    uint32_t slot_write(uint32_t row, std::span<const CuiShadow> list);
    void slot_release(uint32_t row);

private:
    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<size_t> text_sizes_;
    std::vector<std::vector<CuiGradient>> gradients_;
    std::vector<std::vector<gradient::Stop>> gradient_stops_;
    std::vector<std::vector<CuiShadow>> shadow_lists_;
    std::vector<uint32_t> warned_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_slots_;
    std::unordered_map<std::string, uint32_t> text_ids_;
    std::unordered_map<std::string, uint32_t> gradient_ids_;
};

}  // namespace tables
}  // namespace uicore
