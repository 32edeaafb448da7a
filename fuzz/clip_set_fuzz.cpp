// glTF clip sets: the rig and the tracks built over the glTF reader's document.
#include <anim/canim.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t set = canimClipsLoad(data, size);
    if (set) canimClipsDestroy(set);
    return 0;
}
