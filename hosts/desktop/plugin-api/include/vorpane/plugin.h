/*
 * The native plugin interface of the host.
 *
 * A plugin is a shared library (".so") placed in a plugin folder: the folders named by
 * VUVOZI_PLUGIN_DIRS (":"-separated), the launch folder's "plugins" and the executable's
 * "plugins". It exports
 *
 *     int  vorpane_plugin_register(const VorpaneHostApi* api);   required; 0 = success
 *     void vorpane_plugin_unload(void);                          optional; called at shutdown
 *
 * Through the host API record a plugin registers services (sessions opened by scripts with
 * _vuvoziService, asynchronous calls answered later, events) and script methods (functions at a
 * dotted path of the script world, answered synchronously), and writes log lines. Only C crosses
 * the interface: integers, opaque pointers and UTF-8 strings; structured data travels as JSON text.
 *
 * Threads: vorpane_plugin_register, vorpane_plugin_unload, the vtable functions and method
 * functions are called on the host's main thread. register_service and register_method must be
 * called there too (normally from inside vorpane_plugin_register). service_resolve,
 * service_reject, service_emit and log may be called from any thread at any time.
 *
 * This is an ABI: names, argument orders, layouts and sizes below are fixed (LP64, 4-byte int).
 * The record and every string it points to stay valid until the process ends.
 */
#ifndef VORPANE_PLUGIN_H
#define VORPANE_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORPANE_HOST_API_VERSION 1u
#define VORPANE_HOST_API_SIZE 96u

/* Log levels: any other value prints without a prefix. */
typedef int32_t VorpaneLogLevel;
#define VORPANE_LOG_WARNING 1
#define VORPANE_LOG_ERROR 2

/* One script method call in progress; valid only while the method function runs. */
typedef struct VorpaneMethodCall VorpaneMethodCall;

/* A service's functions. The host keeps the pointer it is given: the table must live as long as
 * the process. */
typedef struct VorpaneServiceVTable {
    /* Required. Returns the session handle; null refuses the session. */
    void* (*open)(void* user, int session_id, const char* config_json);
    /* Optional. Answer later (any thread) with service_resolve or service_reject. */
    void (*call)(void* user, void* session, int session_id, uint64_t call_id, const char* method,
                 const char* args_json);
    /* Optional. Called once; calls still waiting afterwards are rejected by the host. */
    void (*close)(void* user, void* session, int session_id);
} VorpaneServiceVTable;

/* A script method: args_json is a JSON array of the script's arguments. Answer with method_return
 * before returning (the script receives the text as a string), or not at all (it receives null). */
typedef void (*VorpaneMethodFn)(void* user, VorpaneMethodCall* call, const char* args_json);

typedef struct VorpaneHostApi {
    uint32_t version;          /* VORPANE_HOST_API_VERSION */
    uint32_t size;             /* VORPANE_HOST_API_SIZE */
    const char* host_version;  /* "dev" */
    const char* host_dir;      /* folder of the host executable */
    const char* app_dir;       /* launch folder of the application; may be empty */
    const char* plugin_path;   /* full path of this plugin's file */
    void (*log)(VorpaneLogLevel level, const char* message);
    /* 0 registered, 1 name or vtable or vtable->open missing, 2 name already registered. */
    int (*register_service)(const char* name, const VorpaneServiceVTable* vtable, void* user);
    /* Settles a call once; later answers for the same call are ignored. Empty or null JSON
     * resolves with no value; a null or empty message rejects with "plugin error". */
    void (*service_resolve)(int session_id, uint64_t call_id, const char* result_json);
    void (*service_reject)(int session_id, uint64_t call_id, const char* message);
    /* Sends an event (and a JSON payload when not empty) to the session's listener. */
    void (*service_emit)(int session_id, const char* event, const char* payload_json);
    /* 0 installed, 1 malformed path (segments of letters, digits, "_", "$", not starting with a
     * digit, separated by ".") or null function. */
    int (*register_method)(const char* path, VorpaneMethodFn fn, void* user);
    void (*method_return)(VorpaneMethodCall* call, const char* result_json);
} VorpaneHostApi;

typedef int (*VorpanePluginRegisterFn)(const VorpaneHostApi* api);
typedef void (*VorpanePluginUnloadFn)(void);

#ifdef __cplusplus
#define VORPANE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VORPANE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VORPANE_STATIC_ASSERT(sizeof(VorpaneHostApi) == VORPANE_HOST_API_SIZE, "VorpaneHostApi is 96 bytes");
VORPANE_STATIC_ASSERT(offsetof(VorpaneHostApi, host_version) == 8, "host_version at 8");
VORPANE_STATIC_ASSERT(offsetof(VorpaneHostApi, plugin_path) == 32, "plugin_path at 32");
VORPANE_STATIC_ASSERT(offsetof(VorpaneHostApi, log) == 40, "log at 40");
VORPANE_STATIC_ASSERT(offsetof(VorpaneHostApi, method_return) == 88, "method_return at 88");
VORPANE_STATIC_ASSERT(sizeof(VorpaneServiceVTable) == 24, "VorpaneServiceVTable is 24 bytes");

#ifdef __cplusplus
}
#endif

#endif /* VORPANE_PLUGIN_H */
