#pragma once
// The `_vuvoziTree` script object. Main thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstddef>

/// A new protected `_vuvoziTree` object with its rows installed (the runtime's module hook).
JSValueRef vuvoziTreeHandler();
/// Rows the object carries.
size_t vuvoziTreeRowCount();
