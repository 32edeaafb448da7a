/*
 * Reads "// key: value" lines from the head of a bundle and judges its SDK version from them. The
 * refusal and the suggested fix both rest on the header search, where an empty result stands for a
 * missing line and for a blank value alike.
 */
#include "bundle_header.h"

#include <cctype>

namespace worlds {

std::string headerLine(std::string_view text, std::string_view key) {
    text = text.substr(0, std::min<size_t>(text.size(), 2000));
    std::string needle = "// ";
    needle += key;
    needle += ": ";
    size_t at = 0;
    for (;;) {
        at = text.find(needle, at);
        if (at == std::string_view::npos) return {};
        // A match in the middle of a line, even after mere indentation, is passed over and the
        // search resumes one character later.
        if (at == 0 || text[at - 1] == '\n') break;
        ++at;
    }
    size_t start = at + needle.size();
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    return std::string(text.substr(start, end - start));
}

std::string sdkRefusal(std::string_view bundle) {
    const std::string sdk = headerLine(bundle, "sdk");
    size_t digits = 0;
    while (digits < sdk.size() && isdigit(static_cast<unsigned char>(sdk[digits]))) ++digits;
    // The major version is the leading digits, read as a number ("02.1" is 2; "20.1" is not).
    if (digits > 0 && digits < sdk.size() && sdk[digits] == '.') {
        // For "12.0" the first nonzero digit is at 0, not at the last digit's place 1, so it is
        // refused. A bare "2" fails earlier for want of a full stop.
        size_t first = sdk.find_first_not_of('0');
        if (first == digits - 1 && sdk[first] == '2') return {};
    }
    if (sdk.empty()) {
        return std::string("This app was built with a VorPane SDK older than 2.0; this host runs SDK ") +
               kRuntimeSdkVersion + ". Republish it with the current SDK.";
    }
    return "This app was built with VorPane SDK " + sdk + "; this host runs SDK " + kRuntimeSdkVersion +
           " and needs a 2.x bundle. Republish it with the current SDK.";
}

std::string sdkFix(std::string_view bundle) {
    if (!headerLine(bundle, "sdk").empty()) return {};
    return "a hand-written app runs here once it has the line \"// sdk: 2.0\" (at the start of a line) within its "
           "first 2,000 bytes";
}

}  // namespace worlds
