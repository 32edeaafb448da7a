#pragma once
// Conversions between script values and NuValue. Main thread only.
#include <runtime/jsb.h>
#include <runtime/nu_value.h>

#include <string>

namespace jsb {

using MakeOther = JSValueRef (*)(const NuValue& value);

/// Deep, validating read with a nesting limit; on failure returns false, sets error and leaves out
/// unchanged.
bool readData(JSValueRef value, NuValue& out, std::string& error, int depthLimit);

/// A protected script value from a NuValue; pointers, errors and JSON go to `other` (undefined
/// without one).
JSValueRef makeData(const NuValue& value, MakeOther other);

}  // namespace jsb

/// readData with the nesting limit 64.
bool readValue(JSValueRef value, NuValue& out, std::string& error);

/// makeData with makeOther: a pointer is a heap cell (its function, newly protected), NuJson is
/// parsed, NuError becomes an Error. The context argument is not used (global_ctx is).
JSValueRef toJS(JSContextRef ctx, const NuValue& value);
JSValueRef makeOther(const NuValue& value);

/// Shallow read for callback arguments: functions become new heap cells owned by the receiver;
/// arrays and objects read as null.
NuValue fromJS(JSContextRef ctx, JSValueRef value);
