// The script layer's entry points, until the script object exists.
#include <audio/caud.h>

extern "C" {
void audioTick(void) { caudUpdate(0.0f); }
void audioShutdownWorld(void) { caudReset(); }
}
