// Clip decoding (Ogg Vorbis, WAV, MP3 by their first bytes) on arbitrary bytes, to mono and stereo.
#include <cstdint>

#include "decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio::Decoded out;
    (void)audio::decodeClip(data, size, size % 2 ? 2 : 1, 48000, out);
    return 0;
}
