// The reference for the host's start-up: a program that creates a JavaScriptCore context,
// evaluates an empty script and exits.
#include <JavaScriptCore/JavaScript.h>

int main() {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString("");
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    JSGlobalContextRelease(ctx);
    return 0;
}
