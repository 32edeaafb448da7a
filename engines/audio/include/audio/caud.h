#pragma once
/*
 * caud: the audio engine's flat C interface.
 *
 * What it does
 * - One process-wide engine: a mixing graph of its own (voice -> voice effect node -> bus ->
 *   bus effect node -> bus 0 -> output), 16 bus slots ("master", "sfx", "music", "ui", "voice"
 *   and 11 named by callers), fixed pools of mono and stereo voices with stealing, and clips
 *   decoded on a loader thread from WAV (libsndfile), MP3 (libmpg123) or Ogg Vorbis (stb_vorbis)
 *   bytes into 32-bit float frames at the engine's rate.
 * - Voices play clips with volume, pitch (linear-interpolation resampling), balance pan, loops,
 *   fades and start offsets. A handle names one playback only; voices that end or are stopped
 *   are reported by handle through caudPollEnded.
 *
 * What it does not do
 * - No output device: caudInit with noDevice 0 fails. Frames are mixed only when a caller pulls
 *   them with caudReadFrames; nothing advances otherwise (the headless host never pulls).
 *
 * Per tick: caudUpdate(dt) completes finished loads (their callbacks run inside it) and frees
 * voices whose sound ended; then caudPollEnded drains the ended handles.
 *
 * Threads: every function runs on the main thread, except caudReadFrames, which one consumer
 * thread may call concurrently with the main thread. The consumer must stop pulling before
 * caudShutdown returns control to code that frees the output buffer; caudShutdown itself waits
 * for a block in progress. Nothing throws; failures come back as 0, -1, null or a neutral value,
 * with start-up failures also in caudLastError().
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAUD_BUS_COUNT 16
#define CAUD_BLOCK_FRAMES 512 /* largest block the mixer renders at once */

/* The start-up record; a null pointer means all zero. */
typedef struct CaudConfig {
    uint32_t sampleRate;            /* Hz; 0: 48000 without a device */
    uint32_t devicePeriodMs;        /* 0: recorded as 10 */
    uint32_t monoVoices;            /* 0: 64; raised by a quarter (n + n / 4) */
    uint32_t stereoVoices;          /* 0: 16; raised likewise; both capped to 200 + 55 */
    uint32_t noDevice;              /* must be non-zero: there is no output device */
    uint32_t pitchFollowsTimeScale; /* non-zero: the "sfx" bus's pitch follows the time scale */
} CaudConfig;

typedef struct CaudStats {
    uint32_t activeVoices; /* active and not stopped */
    uint32_t activeMono;
    uint32_t activeStereo;
    uint32_t steals;
    uint32_t readyClips;
    uint64_t clipBytes; /* sample storage of ready clips */
    float masterPeak;   /* larger of the running and the last one-second peak of bus 0 */
    uint32_t sampleRate;
    uint32_t binauralVoices;
} CaudStats;

/* Optional play settings; a null pointer means the defaults in brackets. */
typedef struct CaudPlayParams {
    int32_t bus;      /* [-1]: the source's default bus, or 1 ("sfx") */
    float volume;     /* [1] negative becomes 0 */
    float pitch;      /* [1] clamped to 0.01..10; not positive becomes 1 */
    uint32_t loop;    /* [0] */
    int32_t priority; /* [0] a full pool steals only voices of at most this priority */
    float fadeIn;     /* [0] seconds */
    float startAt;    /* [0] seconds; past the clip's end starts at 0 */
    float pan;        /* [0] -1 left .. 1 right, non-spatial voices only */
} CaudPlayParams;

/* Binaural renderer plug-in. */
typedef struct CaudBinauralEnv {
    uint32_t sampleRate;
    uint32_t maxFrames; /* largest block process() is handed */
    uint32_t (*resample)(const float* in, uint32_t inFrames, uint32_t inRate, float* out,
                         uint32_t outCapacity, uint32_t outRate);
} CaudBinauralEnv;

typedef struct CaudBinauralOps {
    void* (*create)(const CaudBinauralEnv* env);
    void (*destroy)(void* renderer);
    void* (*voiceCreate)(void* renderer);
    void (*voiceDestroy)(void* voice);
    int32_t (*direction)(void* renderer, float azimuthDeg, float elevationDeg);
    void (*voiceReset)(void* voice);
    int (*process)(void* voice, int32_t target, const float* in, float* out, uint32_t frames);
} CaudBinauralOps;

/* Called on the main thread from caudUpdate when a load finishes; ok is 0 on failure. */
typedef void (*CaudClipDoneFn)(uint32_t clip, int ok, void* user);

/* ---- engine ---- */

/// The built-in binaural renderer's table.
const CaudBinauralOps* caudHrtfKemar(void);
/// Installs the binaural renderer caudInit takes into use; call before caudInit.
void caudUseBinaural(const CaudBinauralOps* ops);

/// 1 on success (also when already running); 0 with the reason in caudLastError().
int caudInit(const CaudConfig* config);
/// Joins the loader and frees every voice, clip and bus. Safe when not running.
void caudShutdown(void);
/// The running flag.
int caudHasSupport(void);
/// Drops the script world's clips, voices, sources and zones; keeps the engine and buses.
void caudReset(void);
/// Once per tick: load completions (callbacks run here), then voices whose sound ended.
void caudUpdate(float dt);
/// Time scale of the "sfx" bus: silent at 0 or below; its pitch follows when switched on.
void caudSetTimeScale(float scale);
void caudSetTimeScalePitch(int on);
/// Ignored: there is no output device.
void caudSetPaused(int paused);
/// Mixes frames (interleaved stereo f32) into out (zeros when not running). Any one thread.
void caudReadFrames(float* out, uint32_t frames);
/// The running engine's rate; 0 when not running.
uint32_t caudSampleRate(void);
/// The engine and a bus as opaque pointers; null when not running or for a bad bus.
void* caudMaEngine(void);
void* caudMaBusGroup(uint32_t bus);
/// Fills out (all zero when not running); null does nothing.
void caudStats(CaudStats* out);
/// The last failure's text; "" when none; never null.
const char* caudLastError(void);

/* ---- buses ---- */

/// Lowest live bus of that name; -1 when none, for an empty name or when not running.
int caudBusId(const char* name);
/// The bus of that name, else a new one in slots 5..15; -1 when the table is full.
int caudBusCreate(const char* name);
void caudBusSetVolume(uint32_t bus, float volume);
/// Stored volume; 0 for a bad bus.
float caudBusVolume(uint32_t bus);
void caudBusSetMuted(uint32_t bus, int muted);
/// Stops every voice on the bus with the fade.
void caudBusStopAll(uint32_t bus, float fadeSeconds);
/// Sets one effect of a bus: type 1 reverb (room size, damping, width, wet, pre-delay s), 2 echo
/// (delay s, feedback, wet), 3 low-pass (cutoff Hz; 20000 or more switches it off). No values
/// switches the effect off; missing values take the defaults; other types are ignored.
void caudBusSetEffect(uint32_t bus, int type, const float* values, uint32_t count);

/* ---- clips ---- */

/// Copies the bytes and queues their decode; the handle, or 0 (not running, no bytes).
uint32_t caudClipLoad(const void* bytes, size_t length, int stereo, CaudClipDoneFn onDone,
                      void* user);
/// Frees the clip and the voices playing it; a clip still decoding goes when its result comes.
void caudClipRelease(uint32_t clip);
/// Seconds of a ready clip; 0 otherwise.
float caudClipDuration(uint32_t clip);
/// 1 or 2 (also while loading); 0 when there is no clip.
uint32_t caudClipChannels(uint32_t clip);
int caudClipReady(uint32_t clip);
/// Decodes a whole Ogg Vorbis stream into a malloc'd interleaved 16-bit buffer (free it with
/// free); the frame count, or 0 with *samples null for a refused or broken stream.
int caudDecodeVorbis(const uint8_t* bytes, int length, int* channels, int* sampleRate,
                     int16_t** samples);

/* ---- voices ---- */

/// Plays a ready clip (mono clips on mono voices, stereo on stereo); the voice handle, or 0.
uint32_t caudPlay(uint32_t clip, uint32_t source, const CaudPlayParams* params);
void caudVoiceSetVolume(uint32_t voice, float volume);
void caudVoiceSetPitch(uint32_t voice, float pitch);
/// Ignored for spatial voices.
void caudVoiceSetPan(uint32_t voice, float pan);
/// Reports the voice as ended at once; it fades out over fadeSeconds.
void caudVoiceStop(uint32_t voice, float fadeSeconds);
/// 1 while the handle is valid and its sound plays.
int caudVoicePlaying(uint32_t voice);
/// Playback position in seconds; 0 for an invalid handle.
float caudVoiceTime(uint32_t voice);
void caudStopAll(float fadeSeconds);
/// Writes the oldest ended voice handles, at most capacity; the number written.
uint32_t caudPollEnded(uint32_t* out, uint32_t capacity);

/* ---- spatial sources, listener, reverb zones ---- */

#define CAUD_SOURCE_PARAMS 10 /* min dist, max dist, model, cone inner, cone outer (degrees),
                                 cone outer gain, doppler, omni, occlusion switch, default bus */

/// Most sources and zones alive at once; a create past them is refused with an error line.
#define CAUD_MAX_SOURCES 65536u
#define CAUD_MAX_ZONES 4096u

/// A new source (handles of destroyed sources are reused, lowest first); 0 when not running or
/// at CAUD_MAX_SOURCES.
uint32_t caudSourceCreate(void);
/// Stops its voices with a 0.05 s fade; the handle dies.
void caudSourceDestroy(uint32_t source);
void caudSourceStopAll(uint32_t source, float fadeSeconds);
/// Copies min(count, 10) values over the parameters from the first; non-finite values are skipped.
void caudSourceSetParams(uint32_t source, const float* values, uint32_t count);
/// Each vector is 3 floats or null (unchanged); a vector with a non-finite value is ignored.
void caudSourceSetPose(uint32_t source, const float* position, const float* direction,
                       const float* velocity);
/// Occlusion target, clamped to 0..1; the engine moves towards it within 0.1 s.
void caudSourceSetOcclusion(uint32_t source, float occlusion);
int caudSourceOcclusionEnabled(uint32_t source);
uint32_t caudSourceVoices(uint32_t source);
void caudListenerSetPose(const float* position, const float* direction, const float* worldUp,
                         const float* velocity);
/// Doppler scale, clamped to 0..10.
void caudListenerSetDoppler(float scale);
/// The zone holding the listener (0: none) and its weight.
uint32_t caudListenerZone(float* weight);
/// A new zone (handles reused as for sources); 0 when not running or at CAUD_MAX_ZONES.
uint32_t caudZoneCreate(void);
/// shape 1 sphere (size[0] is the diameter), else a box (size[0..2]); a size array shorter than
/// the shape needs leaves the size unchanged. bus: its reverb follows the zone (1 when dead).
void caudZoneSet(uint32_t zone, int32_t shape, const float* size, uint32_t sizeCount, uint32_t bus,
                 const float* reverb, uint32_t reverbCount, float blend);
/// Pose as a column-major 4x4 matrix (16 floats).
void caudZoneSetPose(uint32_t zone, const float* matrix);
void caudZoneDestroy(uint32_t zone);

/* ---- binaural rendering ---- */

/// Switches binaural rendering of the nearest spatial voices; max <= 0 means 16 voices.
void caudSetHrtf(int on, uint32_t maxVoices);
int caudHrtfEnabled(void);

/* ---- script layer ---- */

/// Steps the engine once per runtime tick.
void audioTick(void);
/// On a world swap: resets the per-world audio state.
void audioShutdownWorld(void);

#ifdef __cplusplus
}
#endif
