#pragma once
// Audio as the host sees it: the `_vuvoziAudio` script object and the lazy start other modules
// may ask for. audioTick and audioShutdownWorld are in caud.h. Main thread only.

typedef const struct OpaqueJSValue* JSValueRef;

/// A new object holding the 34 `_vuvoziAudio` functions, protected once (the caller sets it as
/// the global and releases the protection).
JSValueRef vuvoziAudioHandler();

/// Makes sure the engine runs, starting it on first use (without a device when VUVOZI_AUDIO is
/// "null"); false once a start has failed.
bool audioEnsureEngine();
bool pkgAudioEnsure();
