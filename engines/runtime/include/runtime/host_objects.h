#pragma once
// The host-service script objects (_vuvoziApp, _vuvoziDevice, _vuvoziFetch, _vuvoziFiles,
// _vuvoziStorage, _vuvoziSocket, _vuvoziService, _vuvoziInput, _vuvoziMedia, _vuvoziNotifications),
// built from the tables in force whenever a script context is created. Which methods an object
// offers is decided then: a generated method exists only when its table (and, for most, its
// operation) is present. Each method checks its argument count and callbacks ("<object>.<method>:
// N argument(s) expected", "...: onComplete must be a function"), converts its arguments and calls
// the table through host(). Main thread only.
#include <runtime/jsb.h>

/// Builds the ten objects, in order, and sets each one that exists on global. With `define` (a boot
/// world's Object.defineProperty) the objects the start-up script does not read are made on first
/// use instead (see boot_globals.h).
void hostInstallGlobals(JSValueRef global, JSValueRef define = nullptr);

/// Each returns a new protected object, or undefined when the object is not to exist.
JSValueRef host_app_create();
JSValueRef host_device_create();
JSValueRef host_fetch_create();
JSValueRef host_files_create();
JSValueRef host_storage_create();
JSValueRef host_socket_create();
JSValueRef host_service_create();
JSValueRef host_input_create();
JSValueRef host_media_create();
JSValueRef host_notifications_create();

/// Installers of the hand-written rows, each defined by the module that owns those methods; they
/// run after the generated rows.
void host_app_custom(JSValueRef object);
void host_fetch_custom(JSValueRef object);
void host_files_custom(JSValueRef object);
void host_storage_custom(JSValueRef object);
void host_socket_custom(JSValueRef object);
void host_service_custom(JSValueRef object);
void host_input_custom(JSValueRef object);
void host_media_custom(JSValueRef object);
