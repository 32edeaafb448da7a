#pragma once
// The hand-written write method of _vuvoziFiles: path, data, append, onComplete, onReject. The
// data may be a string (written as UTF-8), a typed array or ArrayBuffer (the bytes it views), or
// a fetch-buffer handle (a copy of the buffer). Main thread only.
#include <JavaScriptCore/JavaScript.h>

/// Installs write on the files object.
void host_files_custom(JSValueRef object);
