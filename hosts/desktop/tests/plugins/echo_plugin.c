/*
 * A test plugin: the service "echo" and the script methods "echo.tools.run" and "echo.silent".
 *
 * Service methods: "echo" answers from a plugin thread with {"method":...,"args":...}; "now"
 * answers inside the call; "fail" rejects with no message; "hold" never answers; "emit" sends the
 * event "tick" with {"n":1} from a plugin thread, then resolves.
 *
 * Built three ways: as is; with ECHO_NO_REGISTER (no register entry point); with
 * ECHO_REGISTER_RESULT=n (register returns n after registering the service "echo_disabled").
 */
#include <vorpane/plugin.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The layout every plugin relies on, offset by offset. */
_Static_assert(sizeof(VorpaneHostApi) == 96, "record size");
/* These offsets assume 8-byte pointers: two 4-byte fields, then eleven pointers from 8 to 88,
   which gives 8 + 11 * 8 = 96. Moving or inserting a field stops the build here instead of letting
   a built plugin call the wrong function. */
_Static_assert(offsetof(VorpaneHostApi, version) == 0, "version");
_Static_assert(offsetof(VorpaneHostApi, size) == 4, "size");
_Static_assert(offsetof(VorpaneHostApi, host_version) == 8, "host_version");
_Static_assert(offsetof(VorpaneHostApi, host_dir) == 16, "host_dir");
_Static_assert(offsetof(VorpaneHostApi, app_dir) == 24, "app_dir");
_Static_assert(offsetof(VorpaneHostApi, plugin_path) == 32, "plugin_path");
_Static_assert(offsetof(VorpaneHostApi, log) == 40, "log");
_Static_assert(offsetof(VorpaneHostApi, register_service) == 48, "register_service");
_Static_assert(offsetof(VorpaneHostApi, service_resolve) == 56, "service_resolve");
_Static_assert(offsetof(VorpaneHostApi, service_reject) == 64, "service_reject");
_Static_assert(offsetof(VorpaneHostApi, service_emit) == 72, "service_emit");
_Static_assert(offsetof(VorpaneHostApi, register_method) == 80, "register_method");
_Static_assert(offsetof(VorpaneHostApi, method_return) == 88, "method_return");
_Static_assert(sizeof(VorpaneServiceVTable) == 24, "vtable size");
_Static_assert(offsetof(VorpaneServiceVTable, call) == 8, "vtable call");
_Static_assert(offsetof(VorpaneServiceVTable, close) == 16, "vtable close");

#ifndef ECHO_NO_REGISTER

/* Set on registration and read by the answer threads and by unload, so the host's record must stay
   valid until unload has logged its last line. */
static const VorpaneHostApi* g_api;

/* Slots are not reused before unload, so from the 65th threaded answer on, the calling thread
   answers itself. */
#define MAX_THREADS 64
static pthread_t g_threads[MAX_THREADS];
static int g_threadCount;
static pthread_mutex_t g_threadsMx = PTHREAD_MUTEX_INITIALIZER;

/* One pending answer. Whoever runs answerMain owns it and its json, and frees both there. */
typedef struct Answer {
    int session;
    uint64_t call;
    int emit;
    char* json;
} Answer;

static void* answerMain(void* arg) {
    Answer* a = (Answer*)arg;
    /* The event goes out before the answer because the loader test expects to see them in that
       order. */
    if (a->emit) g_api->service_emit(a->session, "tick", "{\"n\":1}");
    g_api->service_resolve(a->session, a->call, a->json);
    free(a->json);
    free(a);
    return NULL;
}

/* Takes over json, which must come from malloc. */
static void answerFromThread(int session, uint64_t call, int emit, char* json) {
    Answer* a = (Answer*)malloc(sizeof *a);
    a->session = session;
    a->call = call;
    a->emit = emit;
    a->json = json;
    pthread_mutex_lock(&g_threadsMx);
    /* The count grows only once a thread has started, so unload never joins an unused slot. A full
       table or a failed create falls through to the direct answer. */
    if (g_threadCount < MAX_THREADS && pthread_create(&g_threads[g_threadCount], NULL, answerMain, a) == 0) {
        ++g_threadCount;
        pthread_mutex_unlock(&g_threadsMx);
        return;
    }
    /* Released before answering, so the host is not called with the mutex held. */
    pthread_mutex_unlock(&g_threadsMx);
    answerMain(a);
}

static void* echoOpen(void* user, int session, const char* config) {
    char line[256];
    snprintf(line, sizeof line, "open session %d config %s", session, config);
    g_api->log(0, line);
    /* A config of {"refuse":true} refuses the session. */
    if (strstr(config, "refuse")) return NULL;
    /* The byte is never used; it gives the session a non-null pointer, since NULL means refused.
       echoClose frees it. */
    return malloc(1);
}

static void echoCall(void* user, void* session, int sessionId, uint64_t call, const char* method, const char* args) {
    if (!method) method = "";
    if (!args) args = "null";
    /* The call stays unanswered, so closing the session has something to reject. */
    if (strcmp(method, "hold") == 0) return;
    if (strcmp(method, "fail") == 0) {
        g_api->service_reject(sessionId, call, NULL);
        return;
    }
    if (strcmp(method, "now") == 0) {
        g_api->service_resolve(sessionId, call, "");
        /* Checks that the host keeps the first answer and drops this one. */
        g_api->service_resolve(sessionId, call, "\"second answer ignored\"");
        return;
    }
    /* The fixed text takes 21 characters and the terminator one, so 32 leaves room. With "echo"
       and "null" the text is 29 characters in a buffer of 40. */
    size_t size = strlen(method) + strlen(args) + 32;
    char* json = (char*)malloc(size);
    if (!json) {
        g_api->service_reject(sessionId, call, NULL);
        return;
    }
    snprintf(json, size, "{\"method\":\"%s\",\"args\":%s}", method, args);
    answerFromThread(sessionId, call, strcmp(method, "emit") == 0, json);
}

static void echoClose(void* user, void* session, int sessionId) {
    char line[64];
    snprintf(line, sizeof line, "close session %d", sessionId);
    g_api->log(0, line);
    free(session);
}

static const VorpaneServiceVTable kEcho = {echoOpen, echoCall, echoClose};

#ifndef ECHO_REGISTER_RESULT
static void toolsRun(void* user, VorpaneMethodCall* call, const char* args) { g_api->method_return(call, args); }

/* Never calls method_return; the script then gets null. */
static void silent(void* user, VorpaneMethodCall* call, const char* args) {}
#endif

/* A nonzero result tells the loader to disable the plugin. The replies to the deliberate second
   registration and the bad path are turned into log lines, which the loader test compares exactly,
   so a "?" fails it. */
int vorpane_plugin_register(const VorpaneHostApi* api) {
    g_api = api;
    char line[512];
    snprintf(line, sizeof line, "register: version %u size %u host %s", api->version, api->size, api->host_version);
    api->log(0, line);
#ifdef ECHO_REGISTER_RESULT
    api->register_service("echo_disabled", &kEcho, NULL);
    return ECHO_REGISTER_RESULT;
#else
    if (api->register_service("echo", &kEcho, NULL) != 0) return 1;
    api->log(VORPANE_LOG_WARNING, api->register_service("echo", &kEcho, NULL) == 2 ? "second echo refused" : "?");
    if (api->register_method("echo.tools.run", toolsRun, NULL) != 0) return 1;
    if (api->register_method("echo.silent", silent, NULL) != 0) return 1;
    api->log(VORPANE_LOG_ERROR, api->register_method("echo..bad", toolsRun, NULL) == 1 ? "bad path refused" : "?");
    return 0;
#endif
}

void vorpane_plugin_unload(void) {
    pthread_mutex_lock(&g_threadsMx);
    /* Joining under the mutex works because answerMain never takes it; locking it there would hang
       unload. The joins must finish before the library can be unmapped, or a thread would be left
       running code that is gone. */
    for (int i = 0; i < g_threadCount; ++i) pthread_join(g_threads[i], NULL);
    g_threadCount = 0;
    pthread_mutex_unlock(&g_threadsMx);
    g_api->log(0, "unloaded");
}

#else

/* Gives this build a library without vorpane_plugin_register, which the loader should report and
   ignore. */
int not_a_plugin(void) { return 0; }

#endif
