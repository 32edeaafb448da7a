#pragma once
// The host-service script objects (_vuvoziApp, _vuvoziDevice, _vuvoziFetch, _vuvoziFiles,
// _vuvoziStorage, _vuvoziSocket, _vuvoziService, _vuvoziInput, _vuvoziMedia, _vuvoziNotifications),
// built from the tables in force whenever a script context is created. Main thread only.
#include <runtime/jsb.h>

/// Builds the ten objects, in order, and sets each one that exists on global.
void hostInstallGlobals(JSValueRef global);
