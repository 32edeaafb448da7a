// The generated script reference names every UI node type the runtime knows and every property of
// the style registry, in its tables and in the declarations' style type.
#include <uicore/registry.h>
#include <uiruntime/node_types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text of the reference from `heading` to the next "## " heading.
std::string section(const std::string& doc, const std::string& heading) {
    const size_t at = doc.find("\n" + heading + "\n");
    if (at == std::string::npos) return "";
    const size_t end = doc.find("\n## ", at + heading.size() + 1);
    return doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(ScriptReference, NamesEveryNodeTypeAndStyleProperty) {
    const std::string doc = readFile(SCRIPT_API_DIR "/script-api.md");
    const std::string decls = readFile(SCRIPT_API_DIR "/vuvozi.d.ts");
    ASSERT_FALSE(doc.empty());
    ASSERT_FALSE(decls.empty());

    const std::string types = section(doc, "## UI node types");
    ASSERT_FALSE(types.empty());
    for (const NodeTypeInfo& t : kNodeTypes) {
        const std::string row = "| \"" + std::string(t.name) + "\" | " + (t.measured ? "yes" : "no") + " |";
        EXPECT_NE(types.find(row), std::string::npos) << row;
        EXPECT_NE(decls.find("\"" + std::string(t.name) + "\""), std::string::npos) << t.name;
    }

    const std::string styles = section(doc, "## Style properties");
    ASSERT_FALSE(styles.empty());
    for (const uicore::props_gen::PropMeta& p : uicore::props_gen::META) {
        const std::string name(p.name);
        EXPECT_NE(styles.find("| `" + name + "` |"), std::string::npos) << name;
        EXPECT_NE(decls.find("\n  " + name + "?: "), std::string::npos) << name;
    }
}

}  // namespace
