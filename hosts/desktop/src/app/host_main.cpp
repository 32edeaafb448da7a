/*
 * Runs the host process from command line to exit status, without a window or GPU. Start-up
 * settles options, folders and storage scope, fills the service tables, starts the script engine
 * and evaluates initial.js. One loop then advances the clock, pumps events, drains the main queue,
 * ticks the runtime and paces itself. Small readers of environment variables above hostMain feed
 * that sequence. On the way out the services stop first and the engine is destroyed after them.
 */
#include "app/host_main.h"

#include <audio/audio.h>
#include <audio/caud.h>
#include <c2d/script.h>
#include <canvas/canvas_script.h>
#include <gl/gl.h>
#include <gl/script.h>
#include <nav/nav.h>
#include <net/net.h>
#include <runtime/interrupt.h>
#include <runtime/bind_fetch.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/input_events.h>
#include <core/env.h>
#include <core/log.h>
#include <runtime/media.h>
#include <runtime/runtime.h>
#include <runtime/worlds.h>
#include <uicore/measure.h>
#include <uicore/ui.h>
#include <uiruntime/bind_tree.h>
#include <uiruntime/ui.h>
#include <vuvozi/host.gen.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_clock.h"
#include "automation/camera_override.h"
#include "app/host_tables.h"
#include "app/host_services.h"
#include "app/idle_collect.h"
#include "services/io_pool.h"
#include "app/launch.h"
#include "platform/platform.h"
#include "services/plugins/plugin_loader.h"
#include "services/http/fetch_request.h"
#include "services/http/http_client.h"
#include "services/carry_over.h"
#include "services/resources.h"
#include "automation/script.h"
#include "services/storage.h"
#include "app/version.h"

#ifndef VZ_RUNTIME_DIR_FROM_BIN
#define VZ_RUNTIME_DIR_FROM_BIN "../share/vorpane-server/runtime"
#endif

// Defaults for the virtual viewport. The app's config may replace them, and VUVOZI_WINDOW_SIZE may
// replace either, before onResize() hands the size to the runtime.
int g_width = 1280;
int g_height = 720;

namespace {

constexpr int64_t kFramePeriodNs = 16'667'000;
// Thirty frame periods (30 x 16,667,000 ns). A paced loop that is later than this drops its
// backlog; up to it, late frames run back to back without sleeping until the schedule is met.
constexpr int64_t kCatchUpLimitNs = 500'010'000;
constexpr int kIoWorkers = 4;
constexpr int64_t kBoundedRunStepMs = 16;

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printUsage() {
    pkgPrintf("%s %s \u2014 the windowless host (no window, no GPU)\n\n", kProductName, kProductVersion);
    pkgPrintf("  <app>          a compiled app.js, a project-site URL or a project id\n");
    pkgPrintf("                 (omit it and the app.js next to this binary runs; this host's start-up\n");
    pkgPrintf("                 script loads a file or an http(s) URL and reads a project id as a path)\n");
    pkgPrintf("  --server       run as the dedicated multiplayer server (Net.launch.role = server) on --port (40000):\n");
    pkgPrintf("                 the role and port go to the app, whose _vuvoziNet.listen opens the port\n");
    pkgPrintf("  --connect A    join a session at ip:port (IPv4) as a headless client (Net.launch.role = client)\n");
    pkgPrintf("  --port N       the UDP port handed to the app for --server, %d..%d (40000)\n", launch::kMinPort,
              launch::kMaxPort);
    pkgPrintf("  --max-clients  slots for --server, %d..%d (16)\n", launch::kMinClients, launch::kMaxClients);
    pkgPrintf("  --fps, --perf  accepted and ignored: nothing is drawn here\n");
    pkgPrintf("  --help, -h     print this text and exit\n");
    pkgPrintf("  --version, -v  print the version and exit\n");
    pkgPrintf("An unknown option, or an argument after the app, is reported and ignored. A malformed or\n");
    pkgPrintf("out-of-range value, or an option missing its value, ends the host with status 2 before\n");
    pkgPrintf("anything starts.\n");
    pkgPrintf("Env: VUVOZI_SCRIPT, VUVOZI_FIXED_DT, VUVOZI_MAX_FRAMES, VUVOZI_WINDOW_SIZE (the virtual viewport),\n");
    pkgPrintf("     VUVOZI_CAMERA / VUVOZI_VIEW, VUVOZI_HIDDEN (no persisted storage),\n");
    pkgPrintf("     VUVOZI_NET_BIND (the IPv4 address listen binds, every one when unset), VUVOZI_STORAGE_SCOPE,\n");
    pkgPrintf("     VUVOZI_CACHE_DIR, VUVOZI_CACHE_MB (the HTTP cache; 0 turns it off); the README lists the rest.\n");
    pkgPrintf("Signals: SIGTERM, SIGINT and SIGHUP stop after the frame and save the stores; SIGUSR1 and\n");
    pkgPrintf("SIGUSR2 are ignored.\n");
}

// Both ends belong to the range: 64 and 8192 pass, 63 and 8193 do not. The app's config and
// VUVOZI_WINDOW_SIZE are held to the same limits.
bool inViewportRange(int v) { return v >= 64 && v <= 8192; }

void applyWindowSizeEnv() {
    const char* text = core::envValue("VUVOZI_WINDOW_SIZE");
    if (!text) return;
    int w = 0, h = 0;
    // The size changes as a pair or not at all: '1920x1080' is taken, while '1920' (one number)
    // and '1920x20' (height too small) leave both values as they were.
    if (sscanf(text, "%dx%d", &w, &h) == 2 && inViewportRange(w) && inViewportRange(h)) {
        g_width = w;
        g_height = h;
    } else {
        pkgPrintf("%s WARNING: ignoring VUVOZI_WINDOW_SIZE='%s' (want WxH, 64..8192)\n", platform::tag(), text);
    }
}

// Storage persists when VUVOZI_HIDDEN is unset or reads as 0; another number, such as 1, turns it
// off.
bool persistentStorage() {
    const char* hidden = core::envValue("VUVOZI_HIDDEN");
    if (!hidden) return true;
    long value = 0;
    if (!launch::readInt(hidden, LONG_MIN, LONG_MAX, value)) {
        // Read by its leading digits, as 0 when it has none.
        value = launch::leadingInt(hidden, LONG_MIN, LONG_MAX);
        launch::warnEnvReadAs("VUVOZI_HIDDEN", hidden, value,
                              value == 0 ? "storage persists" : "no persisted storage",
                              "a whole number, non-zero for no persisted storage");
    }
    return value == 0;
}

// VUVOZI_MAX_FRAMES: N > 0 frames, else no limit (unset or negative: paced; 0: unthrottled). A text
// that is no whole number reads by its leading digits, as 0 when it has none.
int frameLimitFromEnv() {
    const char* text = core::envValue("VUVOZI_MAX_FRAMES");
    if (!text) return -1;
    long value = 0;
    // The bounds are those of int and not of long, because the value is returned as an int.
    if (!launch::readInt(text, INT_MIN, INT_MAX, value)) {
        value = launch::leadingInt(text, INT_MIN, INT_MAX);
        launch::warnEnvReadAs("VUVOZI_MAX_FRAMES", text, value, value > 0 ? "" : "no frame limit",
                              "a whole number of frames");
    }
    return static_cast<int>(value);
}

// The launch is over when nothing is left that could still start the application: no transfer,
// no IO job, no answer for the main thread and no script task waiting. A local app starts (or is
// refused) inside the start-up; a URL's waits for its fetch. A transfer posts its answer (to the
// pool or the main thread) before it stops counting, and a pool job starts a transfer before it
// ends, so transfers are read before and after the pool.
bool launchSettled() {
    // An example of the second read: a pool job still running at the first one starts a transfer
    // and ends before ioIdle() looks, and only the later check sees that transfer. The main
    // thread's queue is read last because an answer is posted there before its transfer stops
    // counting.
    return !httpTransfersPending() && ioIdle() && !httpTransfersPending() && g_dispatch.pendingCount() == 0;
}

// Answers 0 for whatever text it is asked to measure, as nothing is drawn here.
uint64_t measureNothing(int, const void*, float, unsigned char, float, unsigned char) { return 0; }

// Scripted presses reach the 3D and 2D views' touch handling; nothing else has a sink here.
script::Sink serverScriptSink() {
    script::Sink sink;
    sink.pointerDown = [](int32_t id, int32_t x, int32_t y) {
        emitTouchStart(id, static_cast<float>(x), static_cast<float>(y));
    };
    // An empty handler rather than an unset one, so a scripted move has something to call.
    sink.pointerMove = [](int32_t, int32_t, int32_t) {};
    sink.pointerUp = [](int32_t id, int32_t x, int32_t y) {
        emitTouchClick(id, static_cast<float>(x), static_cast<float>(y));
    };
    return sink;
}

// Collects the entry points of the subsystems the runtime calls back into: frame ticks, kind
// registration, script handlers, world reset and shutdown, theme swaps and releases. The table
// goes over in one call at the end, so a field not set here keeps the default that RuntimeHooks
// gives it.
void installRuntimeHooks() {
    RuntimeHooks hooks;
    hooks.transitionFrameBegin = transitionFrameBegin;
    hooks.tweenTick = tweenTick;
    hooks.transitionTick = transitionTick;
    hooks.audioTick = audioTick;
    hooks.glbTick = glbTick;
    hooks.widgetsReconcile = widgetsReconcile;
    hooks.tweenFrameEnd = tweenFrameEnd;
    hooks.tweenInit = tweenInit;
    hooks.treeRegisterKind = treeRegisterKind;
    hooks.holdInstall = holdInstall;
    hooks.fetchRegisterKind = fetchRegisterKind;
    hooks.mediaRegisterKind = mediaRegisterKind;
    hooks.tweenRegisterKind = tweenRegisterKind;
    hooks.canvasRegisterKind = canvasRegisterKind;
    hooks.glRegisterKinds = glRegisterKinds;
    hooks.c2dRegisterKinds = c2dRegisterKinds;
    hooks.vuvoziGLHandler = vuvoziGLHandler;
    hooks.vuvoziTreeHandler = vuvoziTreeHandler;
    hooks.vuvozi2dHandler = vuvozi2dHandler;
    hooks.vuvoziCanvasHandler = vuvoziCanvasHandler;
    hooks.vuvoziNetHandler = vuvoziNetHandler;
    hooks.vuvoziNavHandler = vuvoziNavHandler;
    hooks.vuvoziAudioHandler = vuvoziAudioHandler;
    hooks.tweenReset = tweenReset;
    hooks.treeResetWorld = treeResetWorld;
    hooks.navResetWorld = navResetWorld;
    hooks.hoverResetWorld = hoverResetWorld;
    hooks.mediaResetWorld = mediaResetWorld;
    hooks.treeResetWorldEnd = treeResetWorldEnd;
    hooks.netShutdownWorld = netShutdownWorld;
    hooks.navShutdownWorld = navShutdownWorld;
    hooks.audioShutdownWorld = audioShutdownWorld;
    hooks.glbShutdownWorld = glbShutdownWorld;
    hooks.scene2dShutdownWorld = scene2dShutdownWorld;
    hooks.beginThemeSwap = uicore::beginThemeSwap;
    hooks.endThemeSwap = uicore::endThemeSwap;
    hooks.applyTheme = uicore::applyTheme;
    hooks.fetchReleaseWorld = resources::releaseWorldFetches;
    hooks.canvasReleaseWorld = canvasReleaseWorld;
    hooks.glReleaseWorld = glReleaseWorld;
    hooks.scene2dReleaseWorld = scene2dReleaseWorld;
    runtimeSetHooks(hooks);
}

}  // namespace

// Returns 2 for a command line or launch file that cannot be used, 1 when initial.js is missing or
// a bounded run's application never started, and 0 otherwise. The refusals with 2 come before
// ioStart(), so they have no pool to stop.
int hostMain(int argc, char** argv) {
    platform::init();
    launch::Options options = launch::parse(argc, argv);
    // Set before the messages below, which print platform::tag().
    platform::setClientTag(options.role == "client");
    // Tested before --help and --version, so a malformed value given along with either of them
    // still ends with status 2.
    if (!options.error.empty()) {
        pkgLogf(3, "%s", options.error.c_str());
        return 2;
    }
    for (const std::string& argument : options.unrecognized)
        pkgPrintf("%s WARNING: ignoring unknown option '%s'\n", platform::tag(), argument.c_str());
    if (!options.roleConflict.empty()) pkgPrintf("%s WARNING: %s\n", platform::tag(), options.roleConflict.c_str());
    if (options.help) {
        printUsage();
        return 0;
    }
    if (options.version) {
        pkgPrintf("%s %s\n", kProductName, kProductVersion);
        return 0;
    }
    if (options.fps) pkgPrintf("%s WARNING: --fps has nothing to draw on\n", platform::tag());
    if (const std::string problem = launch::launchFileProblem(options.app); !problem.empty()) {
        pkgLogf(3, "%s", problem.c_str());
        return 2;
    }

    // From here on an early return has to call ioStop() itself; the normal way out does it through
    // host_services::shutdown().
    ioStart(kIoWorkers);
    setNetLaunch(options.role.c_str(), options.connect.c_str(), options.port, options.maxClients);

    const std::string exeDir = platform::exeDir();
    launch::setUrl(launch::resolveUrl(options.app, exeDir));
    pkgPrintf("%s %s %s | launch arg: '%s' | role: %s\n", platform::tag(), kProductName, kProductVersion,
              redactUrl(launch::url()).c_str(), options.role.empty() ? "offline" : options.role.c_str());
    // Each step feeds the next: the resolved URL gives the launch folder, that folder gives the
    // config, and config and URL together give the storage scope. Keep them in this order.
    resources::setLaunchDir(launch::localDirOf(launch::url()));
    HostAppConfig settings = launch::siblingAppConfig(resources::launchDir());
    storage::setScope(launch::storageScope(settings, launch::url()));
    // Without a runtime folder beside it, the host is an installed one: its runtime folder lies
    // where the install put it relative to the executable.
    const std::string installedRuntime =
        std::filesystem::path(exeDir + "/" VZ_RUNTIME_DIR_FROM_BIN).lexically_normal().string();
    // The installed path was folded as text, without touching the disk: /opt/x/bin/../share
    // becomes /opt/x/share. The message for a missing initial.js further down compares assetsDir()
    // with this same string.
    resources::setAssetsDir(resources::resolveAssetsDir(exeDir, installedRuntime));

    // Width and height are taken together, so one value out of range leaves both defaults
    // standing. The environment is applied afterwards and therefore wins over the config.
    if (settings.ok && inViewportRange(settings.width) && inViewportRange(settings.height)) {
        g_width = settings.width;
        g_height = settings.height;
    }
    applyWindowSizeEnv();
    setHeadlessBackend(1);
    // Read once and passed on, so the carry-over and the service table agree, and a malformed
    // value is warned about a single time.
    const bool persist = persistentStorage();
    carry_over::carryScopes(launch::earlierScopeDirs(settings, launch::url()), persist);

    // Static, so the address given to setHostServices() stays good until the process ends. The two
    // fill() calls set different fields of it.
    static HostServices services{};
    host_services::fill(services, host_services::InstallOptions{persist});
    host_tables::fill(services);
    setHostServices(&services);

    installRuntimeHooks();
    initJS();
    // Registered before initial.js is evaluated, so that script can already call these functions.
    host_services::installCallbacks();
    setMeasureFunc(measureNothing);
    platform::setInputEventCallback(
        [](int kind, const char* name, int a, int b) { emitInputEvent(kind, name, a, b); });
    registerCallback("_vuvoziApp.systemInfo", host_tables::systemInfo_cb, 0, nullptr);

    int loaded = plugins::loadAll(plugins::defaultDirs(resources::launchDir()), resources::launchDir());
    if (loaded > 0) pkgPrintf("%s native plugins: %d loaded\n", platform::tag(), loaded);

    caudUseBinaural(caudHrtfKemar());
    CaudConfig audio{};
    audio.sampleRate = 0;
    audio.devicePeriodMs = 5;
    // The engine is asked to run without an output device. A failed caudInit() is only logged, and
    // the host goes on without audio.
    audio.noDevice = 1;
    if (caudInit(&audio)) pkgPrintf("[audio] engine %u Hz (no device)\n", caudSampleRate());
    else pkgPrintf("[audio] no engine: %s\n", caudLastError());

    // Sent before initial.js runs, so the script starts with the final viewport and not with a
    // size that changes under it.
    onResize(static_cast<float>(g_width), static_cast<float>(g_height));
    // Each property read on _assetLinks is answered on the spot: 'logo' gives 'id:' followed by
    // what _vuvoziFetch.local('logo') returns. No list of assets is kept, and _vuvoziFetch is
    // looked up only at the time of the read.
    run("globalThis._assetLinks = new Proxy({}, { get: function (_t, n) { return 'id:' + "
        "_vuvoziFetch.local(n); } });");

    std::vector<uint8_t> initial = resources::readFile(resources::assetsDir() + "/initial.js");
    // Only the length is looked at, so an initial.js that exists but is empty is reported as not
    // found.
    if (initial.empty()) {
        pkgPrintf("%s ERROR: initial.js not found at '%s/initial.js'.\n", platform::tag(), resources::assetsDir().c_str());
        pkgPrintf("  Ship a 'runtime/' folder next to the binary (or run from the build tree).\n");
        // With none beside the binary the host looked in its installed tree's runtime folder: name
        // both places.
        if (resources::assetsDir() == installedRuntime)
            pkgPrintf("  Looked next to the binary ('%s/runtime'), then in the installed tree's runtime folder "
                      "('%s').\n", exeDir.c_str(), installedRuntime.c_str());
        ioStop();
        return 1;
    }
    // The file comes as bare bytes and run() is given a C string, so the terminator is added here.
    initial.push_back('\0');
    run(reinterpret_cast<const char*>(initial.data()));
    pkgPrintf("%s initial.js evaluated\n", platform::tag());

    const int frameLimit = frameLimitFromEnv();
    // Read after initial.js, so that script still ran on the steady clock and virtual time starts
    // where start-up ended.
    bool fixedStep = app_clock::initFromEnv();
    bool scripted = false;
    if (const char* scriptPath = core::envValue("VUVOZI_SCRIPT")) {
        // A script that does not load leaves scripted false, and the loop then runs as if
        // VUVOZI_SCRIPT were unset.
        if (script::load(scriptPath, serverScriptSink())) {
            pkgSetStepEveryTick(true);
            scripted = true;
        }
    }
    camera::initFromEnv();
    // A role paces the loop even with a frame limit or a script. Without a role, the loop is paced
    // only when no script is loaded and the limit is negative: -1 is paced, 0 and 300 are not.
    const bool throttled = !options.role.empty() || (frameLimit < 0 && !scripted);
    // A bounded unthrottled run steps the application clock by a fixed 16 ms unless
    // VUVOZI_FIXED_DT sets another step: on real time its frames would be microseconds apart, and
    // N frames would simulate next to nothing.
    if (!throttled && frameLimit > 0 && !fixedStep) {
        // With VUVOZI_MAX_FRAMES=300 this gives the application 300 x 16 = 4800 ms of its own
        // time, however quickly the frames run.
        app_clock::setFixedDt(kBoundedRunStepMs);
        fixedStep = true;
    }
    pkgPrintf("%s loop: %s%s\n", platform::tag(), throttled ? "60 Hz wall clock" : "unthrottled",
              fixedStep ? ", fixed app dt" : "");
    // Collection timings come from real time and would differ between runs that the fixed step is
    // meant to make repeatable.
    if (fixedStep) gcReportTimings(false);
    // Armed after start-up: the engine starts a timer thread at the first script entry after this,
    // so an app that runs no script in its frames never makes one.
    jsb::setInterruptCheck(platform::scriptShouldStop);
    platform::armScriptStop();

    // Pacing uses the steady clock and not app_clock, so a fixed application step does not change
    // how often paced frames come round.
    int64_t deadline = steadyNs();
    idle_collect::Schedule collections(deadline / 1000000);
    int frame = 0;
    // A bounded run whose start-up left the launch in flight (a URL's fetch) counts its frames from
    // the application's start, and fails when the launch is over without one.
    const bool awaitApp = frameLimit > 0 && !applicationStarted() && (httpTransfersPending() || ioJobsPending());
    // Rises together with frame, except in a run that waits for its application: there the passes
    // that began before the start are left out.
    int appFrames = 0;
    int exitStatus = 0;
    for (;;) {
        // A frame counts when the application had started before it began.
        const bool counted = !awaitApp || applicationStarted();
        // Taken before anything in the pass reads nowMs(), so under a fixed step the script, the
        // tick and updateFrame() share one time value.
        app_clock::step();
        platform::pumpEvents(true);
        bool ended = scripted && script::step(app_clock::nowMs(), frame);
        // A close request or the end of the script is only noted here. The frame is finished
        // first, and the bottom of the loop acts on it.
        bool close = platform::closeRequested();
        // Work posted to the main thread runs ahead of the tick, so an answer that has already
        // arrived can take effect in this frame.
        mainDrain();
        camera::apply();
        runTickCore(app_clock::nowMs());
        netFrame();
        if (pkgSceneOpen()) updateFrame(app_clock::nowMs());
        if (scripted) script::afterFrame(false);
        // Asked again because this very pass may have started the application. Such a pass is not
        // counted, but it is also spared the test for a launch that came to nothing.
        const bool started = !awaitApp || applicationStarted();
        // With a limit of 2 and a start during the fifth pass, the sixth and seventh count and the
        // loop ends after the seventh.
        if (counted) ++appFrames;
        bool limit = frameLimit > 0 && appFrames >= frameLimit;
        if (!started && launchSettled()) {
            pkgPrintf("%s ERROR: the application never started (a bounded run counts its frames from its start)\n",
                      platform::tag());
            exitStatus = 1;
            // Leaves the loop the way a finished run does, so the services are still shut down in
            // order.
            limit = true;
        }
        if (throttled) {
            // The goal is one period after the last deadline and not after the present, so small
            // delays do not add up. A frame that ends 10 ms into its slot waits about 6.7 ms. One
            // that ends 40 ms in moves the deadline on by one period and the next starts at once.
            // One more than 500.01 ms past its goal starts the schedule afresh from now.
            int64_t goal = deadline + kFramePeriodNs;
            int64_t now = steadyNs();
            if (now < goal) {
                // A collection goes into the spare time before the goal, so a late frame does not
                // run one. residentBytes is passed uncalled, which leaves it to due() whether to
                // measure.
                if (collections.due(now / 1000000, idle_collect::residentBytes)) {
                    collectBetweenFrames();
                    collections.ran(steadyNs() / 1000000, idle_collect::residentBytes());
                }
                // The wait is worked out afresh because a collection may have used part of it. If
                // it used more than was left, the duration is negative and the sleep ends at once.
                std::this_thread::sleep_for(std::chrono::nanoseconds(goal - steadyNs()));
                deadline = goal;
            } else if (now - goal > kCatchUpLimitNs) {
                deadline = now;
            } else {
                deadline = goal;
            }
        } else if (!started) {
            // Waiting for the launch: no frame of the application's is spent, so none spins.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++frame;
        if (close || ended || limit) break;
    }

    // Reports the frames held against the limit, so passes spent waiting for the application are
    // not included.
    pkgPrintf("%s stopping after %d frames\n", platform::tag(), awaitApp ? appFrames : frame);
    host_services::shutdown();
    caudShutdown();
    if (isEngineValid()) destroyEngine();
    platform::shutdown();
    resources::shutdown();
    pkgPrintf("%s shutdown\n", platform::tag());
    return exitStatus;
}
