#pragma once
// The hand-written methods of _vuvoziMedia and the owned kind "media player".
//
//   createAudio(source), createVideo(source)  -> a handle whose id is the host's player id, or null
//   setLoop(id, loop), setPlaying(id, playing) -> undefined; always forwarded to the host
//   setEmitter(fn)                             -> undefined; fn(id) is called at every finish
//
// The script side keeps one record per player: whether it loops and plays, and an owner while it
// plays, so that a playing player outlives its unreachable handle and is released once it stops or
// finishes. A player that finishes without looping stops. A world reset stops and releases every
// player and forgets the emitter.
//
// Every method reaches the host only through the HostMedia table of host(); the object exists only
// when the host has that table. No method checks its argument count: a missing source reads
// "undefined", a missing id 0 and a missing flag false. Main thread only.
#include <JavaScriptCore/JavaScript.h>

/// Installs the methods above on the media object (after its generated rows).
void host_media_custom(JSValueRef object);

/// Registers owned kind 6 "media player" (released with mediaRelease once it neither plays nor
/// has a live handle).
void mediaRegisterKind();

/// Stops (when playing) and releases every player, and forgets the emitter.
void mediaResetWorld();
