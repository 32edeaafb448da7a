/* The flat interface compiles as C and links. */
#include <audio/caud.h>

int caudCompileCheck(void) {
    CaudConfig config = {0, 0, 0, 0, 1, 0};
    CaudPlayParams params = {-1, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f};
    (void)params;
    return caudInit(&config) && caudSampleRate() == 48000;
}
