// Seeded random streams and random float lists: the interpreter and the JSON printer never fail,
// and the text is always JSON that parses, framed as "[\n" ... "\n]\n".
#include <canvas/ac.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Mixes awkward constants, whole numbers 0 to 42 that can act as opcodes, small whole numbers from
// -2 to 6 that can act as counts or indices, and raw bit patterns, so a stream is neither pure
// noise nor always well formed.
float pick(std::mt19937& rng) {
    static const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.7f, 255.0f, 1e30f, -1e30f,
                                     std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY,
                                     16777217.0f, 3.4e38f, 1e-45f};
    switch (rng() % 4) {
        case 0: return specials[rng() % std::size(specials)];
        case 1: return static_cast<float>(rng() % 43);  // a valid opcode
        case 2: return static_cast<float>(static_cast<int>(rng() % 9)) - 2;
        default: {
            uint32_t bits = static_cast<uint32_t>(rng());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
    }
}

void expectJson(simdjson::dom::parser& parser, const char* text, size_t* records) {
    ASSERT_NE(text, nullptr);
    const std::string s(text);
    ASSERT_EQ(s.rfind("[\n", 0), 0u);
    // The shortest text is the four bytes of an empty list, where the opening and the closing
    // share one newline. The check also keeps the substr below in range.
    ASSERT_GE(s.size(), 4u);
    ASSERT_EQ(s.substr(s.size() - 3), "\n]\n");
    simdjson::dom::array array;
    ASSERT_EQ(parser.parse(s).get(array), simdjson::SUCCESS) << s;
    if (records) *records += array.size();
}

TEST(Hostile, RandomStreams) {
    std::unique_ptr<ac_context, decltype(&ac_context_destroy)> ctx(ac_context_create(), ac_context_destroy);
    simdjson::dom::parser parser;
    std::mt19937 rng(70);
    const char* strings[] = {"red", "rgba(1,2,3,0.5)", nullptr, "bold 12px \"x\ty\"", "\x01\xff\"\\", ""};
    size_t records = 0;
    std::vector<float> stream;
    for (int round = 0; round < 100000; ++round) {
        stream.resize(rng() % 48);
        for (float& f : stream) f = pick(rng);
        ac_drawlist list{};
        const int32_t ops = ac_interpret(ctx.get(), stream.data(), static_cast<int32_t>(stream.size()), strings,
                                         static_cast<int32_t>(std::size(strings)), pick(rng), &list);
        ASSERT_GE(ops, 0);
        char* text = ac_drawlist_json(&list);
        expectJson(parser, text, &records);
        ac_free(text);
        // An ASSERT inside expectJson returns from that helper only, so the loop has to look for
        // the failure itself or it would run on through the remaining rounds.
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(records, 10000u);  // the streams do reach the recorder
}

TEST(Hostile, RandomFloatLists) {
    simdjson::dom::parser parser;
    std::mt19937 rng(71);
    const char* strings[] = {"a", nullptr, "\n"};
    std::vector<float> floats;
    for (int round = 0; round < 100000; ++round) {
        floats.resize(rng() % 40);
        // About one value in three is a whole number from 0 to 11, so record headers, lengths and
        // verbs are often plausible and the printer gets past the first one.
        for (float& f : floats) f = rng() % 3 == 0 ? static_cast<float>(rng() % 12) : pick(rng);
        // The count stays between 0 and 3, within the array, but an index among the floats may
        // still lie outside it.
        const ac_drawlist list{floats.data(), static_cast<int32_t>(floats.size()), 0, strings,
                               static_cast<int32_t>(rng() % 4), 0};
        char* text = ac_drawlist_json(&list);
        expectJson(parser, text, nullptr);
        ac_free(text);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
