// The device cache's copy reader: the input (after a first byte choosing the URL) is written as
// the URL's copy, then read back. A hit may never hand out more bytes than the file held.
#include <runtime/device_cache.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string g_folder;
constexpr const char* kUrls[] = {"", "u", "http://example.test/a.bin"};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vz-fuzz-cache.XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    g_folder = pattern;
    pkgCacheConfigure(g_folder.c_str(), int64_t{1} << 30);
    pkgCacheWrite(pkgCacheArea(), "seed", "x", 1);  // creates the area's folder
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* url = kUrls[data[0] % 3];
    const int area = pkgCacheArea();
    const std::string path = g_folder + "/shared/" + cache::fileName(url);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    size_t length = 0;
    if (uint8_t* body = pkgCacheRead(area, url, &length)) {
        if (length > size) abort();
        free(body);
    }
    return 0;
}
