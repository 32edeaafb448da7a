#pragma once
/*
 * zerevo: the tween engine.
 *
 * What it does
 * - Tweens animate float lanes of target properties. A tween is described by a flat float program
 *   (below) and created paused; play, pause, resume, cancel, finish, seek and re-rate it by id.
 * - zerevoTick advances every playing tween once per frame: delay, cycles, repeats, alternation,
 *   call events at times, per-track keys with easing, and the one track per channel that applies.
 * - A newer tween that plays takes a property over from an older one (the older track stops
 *   writing; a committing one still commits its end value).
 * - Keys without values are captured from the targets the first time the tween plays.
 *
 * What it does not do
 * - It knows no UI node, entity or script: it reads, writes, commits and resolves values only
 *   through the host table installed with zerevoSetHost (every operation may be null and is then
 *   skipped). Host callbacks must not cancel, finish or reset tweens; they may create and play new
 *   ones and read current values.
 * - It logs nothing: a refused program gives 0, an id that names no tween is ignored.
 *
 * Program (32-bit floats; integers are stored as floats and truncated toward zero; every count,
 * index and kind must be finite and in range or the program is refused):
 *   header  [0] version 1  [1] time base (1 = scaled step)  [2] duration  [3] delay
 *           [4] iterations (negative = unbounded)  [5] yoyo  [6] rate
 *           [7] track count T  [8] call time count C  [9] curve count V
 *   then C call times, V sampled curves of 65 floats, then T track records:
 *   track   [0] target kind  [1] target index  [2] property string  [3] value kind
 *           [4] lanes L (0..64, 0..144 for value kind 12)  [5] delay  [6] duration
 *           [7] commit  [8] key count K  [9] unit string (negative = none)
 *   K keys  [0] offset 0..1  [1] ease 0..4  [2..5] ease parameters  [6] has value  [7..] L values
 * Value kinds: 0 number, 1 number with unit, 2 colour (4), 3 number list, 4 2D transform (5),
 * 5 three numbers, 6 quaternion (4, slerp), 7 three numbers, 8 text, 9 text to resolve,
 * 10 two numbers, 11 3D transform (10), 12 shadow list (9 per layer, up to 16).
 * Easing kinds: 0 linear, 1 named curve (ZEREVO_EASE_*), 2 cubic Bezier, 3 steps, 4 sampled curve.
 *
 * Times are in the unit of the tick step (milliseconds in this host); key offsets are fractions of
 * their track. Single-threaded: every function, and every host callback, runs on the calling
 * (main) thread.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEREVO_HEADER_FLOATS 10
#define ZEREVO_TRACK_FLOATS 10
#define ZEREVO_KEY_FLOATS 7
#define ZEREVO_CURVE_FLOATS 65
#define ZEREVO_MAX_LANES 64
#define ZEREVO_MAX_SHADOW_LANES 144
#define ZEREVO_NAMED_CURVES 29

#define ZEREVO_EVENT_CALL 0
#define ZEREVO_EVENT_FINISHED 1

/* Release reasons. */
#define ZEREVO_RELEASE_FINISHED 0
#define ZEREVO_RELEASE_STOPPED 1    /* paused, cancelled, sought, re-rated or replayed */
#define ZEREVO_RELEASE_SUPERSEDED 2 /* taken over, target cancelled or engine reset */

/* One value going to or coming from a target. `lanes` is null for a read. */
typedef struct ZerevoValue {
    uint32_t tweenId;
    uint32_t targetKind;
    uint32_t targetIndex;
    const char* property;
    int valueKind;
    const char* unit;   /* null when the track has none */
    const float* lanes;
    int laneCount;      /* for a read of kind 12: the capacity of the output */
    const char* text;   /* kinds 8 and 9: the string the first lane names, or null */
} ZerevoValue;

/* A track offered to a host that can play it itself. */
typedef struct ZerevoClaim {
    uint32_t tweenId;
    int trackIndex;
    uint32_t targetKind;
    uint32_t targetIndex;
    const char* property;
    int valueKind;
    const char* unit;
    int lanes;
    float start;          /* tween delay + track delay */
    float trackDuration;
    float trackDelay;
    float tweenDuration;
    int iterations;
    int yoyo;
    float rate;
    int timeBase;
} ZerevoClaim;

typedef struct ZerevoEvent {
    uint32_t tweenId;
    int kind;       /* ZEREVO_EVENT_CALL or ZEREVO_EVENT_FINISHED */
    int callIndex;  /* index of the call time; 0 for a finished event */
} ZerevoEvent;

/* The host table; each operation gets `user` first and may be null. */
typedef struct ZerevoHost {
    void* user;
    void (*write)(void* user, const ZerevoValue* value);
    /* Fills `out` with the target's current value: non-zero on success; for kind 12 the number of
     * lanes written (at most value->laneCount), negative on failure. */
    int (*read)(void* user, const ZerevoValue* value, float* out);
    void (*commit)(void* user, const ZerevoValue* value);
    int (*resolveColor)(void* user, int targetKind, uint32_t targetIndex, const char* property,
                        const char* text, float* rgba);
    int (*resolveTransform)(void* user, int targetKind, uint32_t targetIndex, const char* text,
                            float* out5);
    /* Returns the number of lanes written (a multiple of 9, at most capacity) or a negative value. */
    int (*resolveShadow)(void* user, int targetKind, uint32_t targetIndex, const char* property,
                         const char* text, float* out, int capacity);
    int (*claim)(void* user, const ZerevoClaim* claim);
    void (*release)(void* user, uint32_t tweenId, uint32_t targetKind, uint32_t targetIndex,
                    const char* property, int reason);
} ZerevoHost;

/* Called by zerevoBind once per kept track: the template slot, the property string index (-1 when
 * it names no string) and the key that replaced the slot. */
typedef void (*ZerevoBound)(void* context, uint32_t slot, int propertyIndex, uint32_t key);

/// Copies the host table; null clears every operation.
void zerevoSetHost(const ZerevoHost* host);

/// Builds a paused tween; 0 when the program is refused. Strings are copied (null entries and a
/// null list are empty strings).
uint32_t zerevoCreate(const float* program, uint32_t length, const char* const* strings, int stringCount);

/// Without `out`: validates a template whose track slots index a key table of keyCount entries and
/// returns its length, or 0. With `out` (room for `length` floats) and `keys`: writes the program
/// that keeps the tracks whose slot has a non-zero key (the slot replaced by the key; keys above
/// 2^24 are not kept, a float cannot carry them), with duration and track count rewritten, and
/// returns its length; 0 when the template is malformed or no track is kept (bound is then never
/// called).
uint32_t zerevoBind(const float* tmpl, uint32_t length, const uint32_t* keys, uint32_t keyCount,
                    float* out, ZerevoBound bound, void* context);

/// Finds the track records of a program: their float offsets go to `offsets` (up to max) and the
/// track count is returned; -1 when the layout is malformed (the same checks as zerevoCreate's walk).
int64_t zerevoTrackOffsets(const float* program, uint32_t length, uint32_t* offsets, uint32_t max);

bool zerevoExists(uint32_t id);
/// Starts or restarts from the beginning; start values show at once, during the delay.
void zerevoPlay(uint32_t id);
void zerevoPause(uint32_t id);
void zerevoResume(uint32_t id);
/// Removes the tween without a final pose and without a finished event.
void zerevoCancel(uint32_t id);
/// Ends the tween as if it had run out: final pose, finished event.
void zerevoFinish(uint32_t id);
void zerevoSeek(uint32_t id, float time);
void zerevoSetRate(uint32_t id, float rate);
/// Local time inside the current cycle.
float zerevoGetTime(uint32_t id);
/// The clock: 0 while the delay runs.
float zerevoGetElapsed(uint32_t id);
bool zerevoIsPlaying(uint32_t id);
/// Drops every track of every tween that animates the target; the tweens keep running.
void zerevoCancelTarget(uint32_t targetKind, uint32_t targetIndex);
/// Whether a tween not yet removed has a track (dropped ones included) on the target.
bool zerevoTargetHeld(uint32_t targetKind, uint32_t targetIndex);
void zerevoTick(float step, float scaledStep);
/// Moves up to max queued events, oldest first, into out; returns how many.
int zerevoPollEvents(ZerevoEvent* out, int max);
int zerevoCount(void);

/// Easing text ("ease", "linear", "steps(n[, start])", "cubic-bezier(a, b, c, d)", a curve name
/// or an alias such as "ease-in") to an easing kind and four parameters; false when unknown.
bool zerevoParseEasing(const char* text, int* kind, float params[4]);
/// Named curve id at t; ids outside 1..28 give t.
float zerevoEaseNamed(int curve, float t);

/// The value a running tween last applied to the property; false when none.
bool zerevoCurrentValue(uint32_t targetKind, uint32_t targetIndex, const char* property, int valueKind,
                        float* out, int lanes);
/// Samples one track at count evenly spaced points into out (count x lanes floats); returns the
/// lane count, 0 on failure.
int zerevoSampleTrack(uint32_t id, uint32_t track, int count, float* out);
/// out[0] tweens, out[1] live tracks, out[2] writes and out[3] skipped writes since the last call.
void zerevoStats(int out[4]);
/// Removes every tween and event; ids keep increasing.
void zerevoReset(void);

#ifdef __cplusplus
}
#endif
