#pragma once
// The host contract: the record of host-service tables through which the engine reaches
// everything platform-specific. The host fills the tables once before the script runtime starts
// (setHostServices, runtime/host.h); engine code reaches them only through host().
//
// Conventions shared by every table:
// - Each member is a plain function pointer; null means the host lacks the operation and callers
//   test it first (except members the start-up check makes required).
// - Texts are NUL-terminated UTF-8. A text a host operation returns is a fresh malloc'd copy
//   (hostStrdup) that the caller releases with free().
// - A callback argument is a heap cell: one protected script function, passed as a signed 64-bit
//   integer (jsb::cellToInt). The operation owns every cell it is given: it answers through one
//   with dispatchHeapCall and releases each other with jsFree (runtime/dispatch.h), from any thread.
// - Byte buffers are named by fetch-buffer ids; UI nodes by an untyped pointer that stays stable
//   while the node lives.
// Member names and order are part of the contract: never reorder, only append.
#include <cstddef>
#include <cstdint>

class NuValue;

/// One cell: a heap cell holding a protected script function, as a signed 64-bit integer.
using HostCell = int64_t;

/// 3D layer hooks.
struct HostGL {
    void* (*createContext)();                  ///< shared platform context for the renderer engine
    void (*engineCreated)();                   ///< after the engine exists
    void (*sceneOpen)();                       ///< the host's 3D view is needed
    void (*sceneClosed)();                     ///< the host's 3D view is no longer needed
    /// Decodes texture bytes (required): settles ok with (texture id, width, height) or err.
    void (*createTexture)(uint32_t fetchId, uint32_t flags, HostCell ok, HostCell err);
    int32_t (*createMediaPlayerTexture)(uint32_t playerId);
    void (*launchVR)(uint32_t scene, HostCell ok, HostCell err);
    void (*stopVR)();
};

/// 2D engine hooks.
struct Host2DHooks {
    void (*sceneOpen)(uint32_t sceneId);  ///< after the 2D engine opened that scene
    void (*sceneClosed)();                ///< after the 2D scene closed
    void (*init)();                       ///< when set, replaces the 2D engine's own initialisation
};

/// The native view tree. Operations marked queued are deferred by the runtime's UI queue and
/// applied in order when the outermost host entry closes; the others commit the queue first.
struct HostUI {
    void (*nodeFactory)(void* node, const char* type, void* extra, int32_t flags);      // queued
    void (*setPropertyString)(void* node, const char* key, const char* value);          // queued
    void (*setPropertyInt)(void* node, const char* key, int32_t value);                 // queued
    void (*setFlags)(void* node, uint32_t flags);                                       // queued
    void (*insertNode)(void* parent, void* child, uint16_t index);                      // queued
    void (*removeNode)(void* parent, void* child);                                      // queued
    void (*releaseNode)(void* node);                                                    // queued
    void (*openView)(uint8_t destKind, void* node, int32_t destId, const char* a, const char* b,
                     bool flag);                                                        // queued
    void (*dropView)(uint8_t destKind, void* node, int32_t destId);                     // queued
    void (*closeView)();                                                                // queued
    bool (*isViewSupported)(const char* viewType);
    int32_t (*viewVersion)(const char* viewType);
    void (*viewCall)(int32_t viewId, const char* method, const NuValue* args, HostCell ok, HostCell err);
    int32_t (*nodeVersion)(const char* nodeType);
    /// Called without committing the queue (node calls are queued by the UI runtime itself).
    void (*nodeCall)(void* node, const char* method, const NuValue* args, HostCell ok, HostCell err);
    void (*layerOpen)(void* node, bool flag);                                           // queued
    void (*layerClose)(void* node);                                                     // queued
    void (*registerFont)(const char* family, const char* source, int32_t a, int32_t b, HostCell ok,
                         HostCell err);
    void (*preloadImage)(const char* source, int32_t a, int32_t b, const char* c, HostCell ok,
                         HostCell err);
    void (*showToast)(const char* message, int32_t duration);
    bool (*getButtonPressed)(void* node);
    char* (*getTextValue)(void* node);  ///< malloc'd copy; the caller frees it
    bool (*getBoundingRect)(void* node, float rect[4]);
    void (*debugInput)(int32_t kind, float a, float b, float c, float d, const char* text);
    void (*touchHandler)(int32_t pointerId, bool flag, uint8_t bits, void* node);
    void (*longPressHandler)(int32_t pointerId, void* node);
    void (*vlistScroll)(void* node, float offset, bool animated);                       // queued
    void (*scrollTo)(void* node, float offset, bool animated);                          // queued
    bool (*getScroll)(void* node, float* offset);
    void (*pagerCommand)(void* node, const char* command, bool flag);                   // queued
    void (*pagerShowPage)(void* pager, void* page, bool animated);                      // queued
    void (*pagerDropPage)(void* pager, void* page);                                     // queued
    bool (*tweenClaim)(void* node, const char* property, int32_t a, const float* values, int32_t count,
                       float b, float c, int32_t d, bool e, float f);
    void (*tweenRelease)(void* node, const char* property, uint8_t lane);               // queued
};

/// The platform rasteriser of the vector canvas; all five operations are required when present.
struct HostCanvas {
    /// The draw list (floats and strings) is valid only during the call.
    void (*paint)(int32_t surfaceId, int32_t pixelWidth, int32_t pixelHeight, const float* list,
                  uint32_t floatCount, const char* const* strings, uint32_t stringCount, float density);
    void (*measureText)(const char* text, const char* family, float size, int32_t weight, bool italic,
                        float out[3]);
    bool (*decodeImage)(int32_t fetchId, int32_t surfaceId, int32_t* width, int32_t* height);
    /// 8-bit RGBA rows of width * 4 bytes, malloc'd (the caller frees them), or null.
    uint8_t* (*readPixels)(int32_t surfaceId, int32_t* width, int32_t* height);
    void (*releaseSurface)(int32_t surfaceId);
};

/// Application services; none required.
struct HostApp {
    char* (*state)();  ///< malloc'd
    bool (*isOnline)();
    void (*openUrl)(const char* url);
    void (*setOrientation)(const char* orientation);
    char* (*appVersion)();  ///< malloc'd
    int32_t (*appBuild)();
    char* (*updateSource)();  ///< malloc'd
    bool (*setUpdateSource)(const char* source);
    bool (*holdSplash)();
    void (*hideSplash)();
    /// After the running application world changed; project id null for the start-up world.
    void (*worldChanged)(const char* projectId, bool trusted);
    /// quit of the application object when no world is left to return to.
    void (*quitApp)();
};

/// Device facts and services. The first three members are data, not functions.
struct HostDevice {
    const char* platform;  ///< required
    const char* language;  ///< required
    double pixelRatio;
    void (*setPreciseTouch)(bool on);
    void (*vibrate)(const char* pattern);
    void (*setStatsOverlay)(bool on);
    bool (*statsOverlay)();
    void (*setFrameRate)(double rate);
    void (*setVsync)(bool on);
    double (*displayRefreshRate)();
    bool (*motionAvailable)();
    bool (*motionStart)(double interval);
    void (*motionStop)();
    bool (*motionSample)(float out[8]);
    void (*clipboardWrite)(const char* text);
    void (*clipboardRead)(HostCell ok, HostCell err);
    void (*share)(uint32_t id, const char* text);  ///< text may be null
    /// Answered through jsCallFilePickerResponse; text may be null.
    void (*openFilePicker)(HostCell ok, HostCell err, bool flag, const char* text);
    void (*queryPermission)(const char* name, HostCell ok, HostCell err);
    void (*requestPermission)(const char* name, HostCell ok, HostCell err);
    void (*openSettings)();
};

/// One part of a multipart form as the fetch binding hands it to HostFetch.request.
struct FetchFormEntry {
    const char* name;
    const char* value;     ///< null for a part whose bytes come from a fetch buffer
    int32_t id;            ///< fetch buffer id of a byte part; -1 for a text part
    const char* filename;  ///< null when the script gave none
};

/// Local assets, fetch buffers and HTTP requests.
struct HostFetch {
    /// Reads an asset into a buffer (required); the buffer id, or -1 when not found.
    int32_t (*local)(const char* path);
    /// A script dropped a fetch body.
    void (*release)(int32_t id);
    /// Starts an HTTP request (required). Headers alternate name and value; the body is bodyLength
    /// bytes (zero bytes included; null is empty); the operation owns the three cells (progress may
    /// be 0) and settles ok or err.
    void (*request)(const char* url, const char* method, const char* const* headers, int32_t headerCount,
                    const char* body, size_t bodyLength, const FetchFormEntry* form, int32_t formCount,
                    const char* cache, int32_t timeoutMs, HostCell ok, HostCell err, HostCell progress);
    /// A malloc'd copy of a buffer (plus a NUL when addTerminator), or null; length excludes the NUL.
    uint8_t* (*buffer)(int32_t id, bool addTerminator, size_t* length);
    uint8_t* (*bufferSlice)(int32_t id, int32_t start, int32_t end, bool addTerminator, size_t* length);
    /// A malloc'd copy of system buffer 1, 2 or 3, or null.
    uint8_t* (*systemBuffer)(int32_t kind, size_t* length);
    /// Stores a copy of the bytes as a new buffer; its id.
    int32_t (*putBytes)(const uint8_t* bytes, size_t length);
    /// The bytes a buffer holds, without copying them; -1 when there is no such buffer.
    int64_t (*bufferSize)(int32_t id);
};

/// The application's file area; all seven required when present. Every operation answers later
/// through exactly one of its cells.
struct HostFiles {
    void (*readBytes)(const char* path, HostCell ok, HostCell err);
    void (*readText)(const char* path, HostCell ok, HostCell err);
    void (*remove)(const char* path, bool recursive, HostCell ok, HostCell err);
    void (*mkdir)(const char* path, HostCell ok, HostCell err);
    void (*list)(const char* path, bool recursive, HostCell ok, HostCell err);
    void (*stat)(const char* path, HostCell ok, HostCell err);
    /// The bytes are copied before the call returns.
    void (*write)(const char* path, const uint8_t* data, size_t length, bool append, HostCell ok,
                  HostCell err);
};

/// Key-value stores; none validated.
struct HostStorage {
    char* (*get)(const char* store);  ///< the store's text, malloc'd, or null
    void (*save)(const char* store, const char* text);
    void (*secureGet)(const char* store, const char* key, HostCell ok, HostCell err);
    void (*secureSet)(const char* store, const char* key, const char* value, HostCell ok, HostCell err);
    void (*secureRemove)(const char* store, const char* key, HostCell ok, HostCell err);
    /// Whether a save of the store is still being written (optional: without it every save is
    /// taken to be on disk when save returns).
    bool (*saving)(const char* store);
};

/// WebSocket client; all three required.
struct HostSocket {
    /// Sends length bytes of UTF-8 text as one message (NUL characters included).
    void (*send)(int32_t id, const char* text, size_t length);
    /// Opens a connection whose events all go to the listener cell; the connection id.
    int32_t (*open)(const char* url, HostCell listener);
    void (*close)(int32_t id);
};

/// Named native services; all but version required when present.
struct HostService {
    bool (*supported)(const char* name);
    /// A session whose events go to the listener cell; the session id, or -1 (the cell not taken).
    int32_t (*open)(const char* name, const char* configJson, HostCell listener);
    void (*close)(int32_t id);
    int32_t (*version)(const char* name);
    /// args is read during the call only.
    void (*call)(int32_t id, const char* method, const NuValue* args, HostCell ok, HostCell err);
};

/// Input queries; none validated.
struct HostInput {
    bool (*key)(const char* name, uint32_t pad);
    double (*read)(uint32_t code);
    bool (*setPointerLock)(bool on);
    bool (*rumble)(uint32_t pad, float a, float b, uint32_t durationMs);
    double (*keyboardHeight)();
};

/// Media players.
struct HostMedia {
    void (*setVolume)(uint32_t id, float volume);  ///< required
    double (*time)(uint32_t id);
    void (*setTime)(uint32_t id, double time);
    double (*duration)(uint32_t id);
    /// A player that calls the finish cell when it ends; its id, negative on failure. Required.
    int32_t (*createAudio)(const char* source, HostCell finish);
    int32_t (*createVideo)(const char* source, HostCell finish);  ///< required
    void (*setLoop)(uint32_t id, bool loop);                       ///< required
    void (*setPlaying)(uint32_t id, bool playing);                 ///< required
    void (*release)(uint32_t id);
};

/// Local notifications; all five required when present.
struct HostNotifications {
    void (*schedule)(const char* spec, HostCell ok, HostCell err);
    void (*cancel)(const char* id);
    void (*cancelAll)();
    void (*pending)(HostCell ok, HostCell err);
    char* (*launchTap)();  ///< malloc'd, or null when there is none
};

/// The record of tables; a null table means the host lacks the service. ui, device, fetch and
/// socket are required.
struct HostServices {
    const HostGL* gl;
    const Host2DHooks* hooks2d;
    const HostUI* ui;
    const HostCanvas* canvas;
    const HostApp* app;
    const HostDevice* device;
    const HostFetch* fetch;
    const HostFiles* files;
    const HostStorage* storage;
    const HostSocket* socket;
    const HostService* service;
    const HostInput* input;
    const HostMedia* media;
    const HostNotifications* notifications;
};
