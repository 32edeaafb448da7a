#pragma once
// The operations behind `_vuvoziAudio`'s generated rows (rows/audio.rows) that first make sure
// the engine runs; each does nothing and returns its neutral result when it cannot.
#include <cstdint>

/// The lazy start: true when the engine runs (starting it when it never failed to start).
bool audioEnsureEngine();

int32_t audioRowBusId(const char* name);
int32_t audioRowCreateBus(const char* name);
void audioRowSetBusVolume(uint32_t bus, float volume);
void audioRowSetBusMuted(uint32_t bus, bool muted);
void audioRowSetBusEffect(uint32_t bus, int32_t type, const float* values, uint32_t count);
void audioRowStopBus(uint32_t bus, float fade);
uint32_t audioRowCreateSource();
void audioRowSetSourceParams(uint32_t source, const float* values, uint32_t count);
void audioRowSetSourcePosition(uint32_t source, float x, float y, float z);
void audioRowStopSource(uint32_t source, float fade);
void audioRowDestroySource(uint32_t source);
void audioRowSetListenerOptions(float doppler);
void audioRowSetHrtf(bool on, uint32_t maxVoices);
void audioRowSetTimeScalePitch(bool on);
uint32_t audioRowPlay(uint32_t clip, uint32_t source, int32_t bus, float volume, float pitch,
                      bool loop, int32_t priority, float fadeIn, float startAt, float pan);
void audioRowSetVoiceVolume(uint32_t voice, float volume);
void audioRowSetVoicePitch(uint32_t voice, float pitch);
void audioRowSetVoicePan(uint32_t voice, float pan);
void audioRowStopVoice(uint32_t voice, float fade);
bool audioRowVoicePlaying(uint32_t voice);
void audioRowStopAll(float fade);
uint32_t audioRowCreateZone();
void audioRowSetZone(uint32_t zone, int32_t shape, const float* size, uint32_t sizeCount,
                     float blend, uint32_t bus, const float* reverb, uint32_t reverbCount);
void audioRowDestroyZone(uint32_t zone);
