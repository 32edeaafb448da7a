#pragma once
// `_vuvozi` rows of clip sets built by hand: loadClips (hand-written row) and getClipSetInfo.
#include <runtime/jsb.h>

namespace gl {

/// loadClips(fetch id, onComplete): the set exists when the row returns; onComplete(id) follows
/// at the next drain of the call queue (0 when the bytes were missing or refused).
JSValueRef js_loadClips(const jsb::Args& args);
/// getClipSetInfo(set): an array of {name, duration, trackCount} in clip order.
JSValueRef getClipSetInfoRow(const jsb::Args& args);

}  // namespace gl
