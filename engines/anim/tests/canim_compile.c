/* canim.h compiles alone as C. */
#include <anim/canim.h>

uint32_t (*canimCompileCheck)(const char*, const float*, uint32_t) = canimClipsFromTracks;
