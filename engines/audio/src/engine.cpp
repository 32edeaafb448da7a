#include <audio/caud.h>

namespace {
uint32_t g_sampleRate = 0;
const CaudHrtfOps* g_hrtf = nullptr;
}  // namespace

extern "C" {
const CaudHrtfOps* caudHrtfKemar(void) { return nullptr; }
void caudUseBinaural(const CaudHrtfOps* ops) { g_hrtf = ops; }
int caudInit(const CaudConfig* config) {
    g_sampleRate = (config && config->sampleRate) ? config->sampleRate : 48000;
    return 1;
}
uint32_t caudSampleRate(void) { return g_sampleRate; }
const char* caudLastError(void) { return ""; }
void caudShutdown(void) { g_sampleRate = 0; }
void audioTick(void) {}
void audioShutdownWorld(void) {}
}
