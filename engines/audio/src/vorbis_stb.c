/* stb_vorbis, from Debian's libstb-dev header, compiled with the checked allocation of
   vorbis_alloc.h. Only the pull interface over memory is used. */
#include <alloca.h>
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "vorbis_alloc.h"

#define malloc(size) audioVorbisMalloc(size)
#define realloc(block, size) audioVorbisRealloc(block, size)
#define free(block) audioVorbisFree(block)
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb/stb_vorbis.h>
