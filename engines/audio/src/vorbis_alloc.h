#pragma once
/* Allocation of the stb_vorbis copy compiled in vorbis_stb.c: sizes no stream needs are refused
   (the decoder then reports running out of memory) and every block is tracked per thread, so
   what a decoder abandons halfway is freed by audioVorbisSweep. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* audioVorbisMalloc(size_t size);
void* audioVorbisRealloc(void* block, size_t size);
void audioVorbisFree(void* block);
/* Frees every block of this thread's decoders still held; call once no decoder is open. What
   stb_vorbis_decode_memory returns is such a block: release it with audioVorbisFree first. */
void audioVorbisSweep(void);

#ifdef __cplusplus
}
#endif
