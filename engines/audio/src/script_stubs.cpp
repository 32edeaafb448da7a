// The script layer's entry points and the built-in binaural renderer, until they exist.
#include <audio/caud.h>

extern "C" {
const CaudBinauralOps* caudHrtfKemar(void) { return nullptr; }
void audioTick(void) { caudUpdate(0.0f); }
void audioShutdownWorld(void) { caudReset(); }
}
