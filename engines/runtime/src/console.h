#pragma once
#include <JavaScriptCore/JavaScript.h>

/// A new protected `console` object: log and debug (level 0), info (1), warn (2), error (3).
JSValueRef consoleHandler();
