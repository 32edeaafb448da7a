// The NuValue-to-JSON writer that service and plugin method arguments go through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "services/plugins/service_registry.h"

namespace {

// Starts from an empty string, so the result is the text of this one value.
std::string json(const NuValue& v) {
    std::string out;
    services::toJson(out, v);
    return out;
}

TEST(SvcJson, WritesEveryKind) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; NuValue value; const char* text; };
    // Numbers take the shortest text that reads back as the same double, so 1.0 becomes 1 and
    // looks like an int. JSON has no NaN or infinity, so these become null, as does a pointer. Raw
    // JSON goes in as it is, spaces included, but an empty one becomes null because nothing at all
    // would break the text around it. Objects keep their order and their duplicate keys.
    const Case cases[] = {
        {"null", NuValue(), "null"},
        {"true", NuValue(true), "true"},
        {"false", NuValue(false), "false"},
        {"int", NuValue(int32_t(-2147483647 - 1)), "-2147483648"},
        {"double 1.0", NuValue(1.0), "1"},
        {"double 0.1 (shortest form)", NuValue(0.1), "0.1"},
        {"double 1/3", NuValue(1.0 / 3), "0.3333333333333333"},
        {"double -0", NuValue(-0.0), "-0"},
        {"double 1e21", NuValue(1e21), "1e+21"},
        {"double 2^53+2", NuValue(9007199254740994.0), "9007199254740994"},
        {"double 5e-324", NuValue(5e-324), "5e-324"},
        {"NaN", NuValue(std::nan("")), "null"},
        {"infinity", NuValue(inf), "null"},
        {"minus infinity", NuValue(-inf), "null"},
        {"pointer", NuValue(static_cast<void*>(nullptr)), "null"},
        {"string", NuValue("x\ny"), "\"x\\ny\""},
        {"error as a plain string", NuValue(NuError{"bad \"thing\""}), "\"bad \\\"thing\\\"\""},
        {"json inserted unchanged", NuValue(NuJson{"{\"a\": [1, 2]}"}), "{\"a\": [1, 2]}"},
        {"empty json", NuValue(NuJson{""}), "null"},
        {"bytes", NuValue(NuValue::Bytes{0, 7, 255}), "[0,7,255]"},
        {"empty bytes", NuValue(NuValue::Bytes{}), "[]"},
        {"empty array", NuValue(NuValue::Array{}), "[]"},
        {"empty object", NuValue(NuValue::Object{}), "{}"},
        {"nested, order kept",
         NuValue(NuValue::Object{{"a", NuValue(NuValue::Array{NuValue(1), NuValue(2.5), NuValue("x\n")})},
                                 {"b", NuValue()}}),
         "{\"a\":[1,2.5,\"x\\n\"],\"b\":null}"},
        {"duplicate keys written twice", NuValue(NuValue::Object{{"k", NuValue(1)}, {"k", NuValue(2)}}),
         "{\"k\":1,\"k\":2}"},
        {"escaped key", NuValue(NuValue::Object{{"q\"", NuValue(true)}}), "{\"q\\\"\":true}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json(c.value), c.text);
    }
}

// The comparison is exact. 0.2 + 0.1 is the double 0.30000000000000004, so writing it as 0.3 would
// fail here, and 2.2250738585072014e-308 is the smallest normal double.
TEST(SvcJson, DoublesRoundTrip) {
    const double values[] = {0.1, 0.2 + 0.1, 1e-7, 123456.789, -1.5e300, 2.2250738585072014e-308, 1.0 / 7};
    for (double d : values) {
        SCOPED_TRACE(d);
        EXPECT_EQ(std::strtod(json(NuValue(d)).c_str(), nullptr), d);
    }
}

TEST(SvcJson, EscapesControlBytesOnly) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {std::string("\x08\x09\x0a\x0c\x0d", 5), "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"a/b \x7f", "\"a/b \x7f\""},            // slash and DEL unchanged
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},      // UTF-8 bytes unchanged
        {"\xff\xfe", "\"\xff\xfe\""},            // not UTF-8: still unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::string out = "prefix:";
        services::jsonEscape(out, c.in);
        EXPECT_EQ(out, std::string("prefix:") + c.out);  // appends, never clears
    }
}

}  // namespace
