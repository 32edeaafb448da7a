// simdjson and meshoptimizer are opened on first use (src/libraries.cpp); what the reader reports
// of them is still their own. Decoding through them is covered by meshopt_test.cpp, whose
// ExponentialFilterRoundTrip also calls the linked library's decoders directly and compares.
#include <gltf/gltf.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GltfLibraries, JsonErrorsAreTheParsersOwnText) {
    struct Case {
        const char* what;
        std::string json;
        const char* text;  // simdjson's message for the error it finds
    } const cases[] = {
        {"a bad atom", R"({"asset":tru})", "Problem while parsing an atom starting with the letter 't'"},
        {"not UTF-8", "{\"asset\":\"\xff\"}", "The input is not valid UTF-8"},
        {"cut short", R"({"asset":{"version":"2.0"},)",
         "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gltf::LoadResult r = gltf::load(reinterpret_cast<const uint8_t*>(c.json.data()), c.json.size());
        EXPECT_FALSE(r.document);
        EXPECT_EQ(r.error, std::string("JSON: ") + c.text);
    }
}

}  // namespace
