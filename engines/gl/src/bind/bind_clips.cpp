// Hand-built clip-set rows of `_vuvozi`.
#include "bind_clips.h"

#include <gl/clips.h>

#include <runtime/dispatch.h>
#include <runtime/gen_rows.h>

#include <vector>

namespace gl {

// Loads clip sets from fetched bytes and lists a set's clips for script. Loading runs inside the
// row, and only the resulting id travels through the call queue. Listing asks the engine twice,
// first for the count and then for the records, and builds plain objects from them.
JSValueRef js_loadClips(const jsb::Args& args) {
    const vzrows::Fetched fetched(args.ctx, args[0]);
    const uint32_t id = fetched.bytes ? loadClips(fetched.bytes, fetched.length) : 0;
    // A non-function onComplete gives a null cell: the task then calls nothing.
    dispatchHeapCall(jsb::cellToInt(args.callback(1)), NuValue::Array{NuValue(double(id))});
    return jsb::jsc::g_undefined;
}

JSValueRef getClipSetInfoRow(const jsb::Args& args) {
    const uint32_t set = jsb::toUint32(args.ctx, args[0]);
    const uint32_t n = getClipInfos(set, nullptr, 0);
    std::vector<ClipInfo> records(n > 0 ? n : 1, ClipInfo{nullptr, 0.0f, 0});
    const uint32_t m = n > 0 ? getClipInfos(set, records.data(), n) : 0;
    JSObjectRef array = JSObjectMakeArray(args.ctx, 0, nullptr, nullptr);
    JSValueProtect(args.ctx, array);
    // Takes the smaller of the two counts: 5 then 3 lists 3 clips, while 3 then 5 still stops at
    // the 3 records allocated.
    const uint32_t count = m < n ? m : n;
    for (uint32_t i = 0; i < count; ++i) {
        JSValueRef clip = jsb::newObject();
        JSValueRef name = vzrows::string(records[i].name);
        jsb::set(clip, "name", name);
        jsb::unprotect(name);
        jsb::set(clip, "duration", JSValueMakeNumber(args.ctx, records[i].duration));
        jsb::set(clip, "trackCount", JSValueMakeNumber(args.ctx, records[i].trackCount));
        JSObjectSetPropertyAtIndex(args.ctx, array, i, clip, nullptr);
        jsb::unprotect(clip);
    }
    return array;
}

}  // namespace gl
