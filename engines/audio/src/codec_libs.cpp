/*
 * Opens libsndfile and libmpg123 at run time and fills one table of function pointers for each. A
 * once flag guards each table, so concurrent first callers wait for a single attempt, and its
 * outcome, good or bad, holds for the life of the process. Callers get either a complete table or
 * null.
 */
#include "codec_libs.h"

#include <core/log.h>
#include <core/shared_library.h>

#include <mutex>

// The exported name behind a function the header may rename (large-file suffixes, versioned
// entry points).
#define AUDIO_SYMBOL_NAME2(name) #name
// Two steps, so that a name the header defines as a macro is expanded before it becomes a string;
// with one step the lookup would use the unexpanded name.
#define AUDIO_SYMBOL_NAME(name) AUDIO_SYMBOL_NAME2(name)
#define AUDIO_BIND(lib, field, fn) core::bindSymbol(lib, AUDIO_SYMBOL_NAME(fn), field)

namespace audio {

const SndfileApi* sndfileApi() {
    static SndfileApi api{};
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = core::openLibrary("libsndfile.so.1", "[audio]", "libsndfile");
        if (!lib) return;
        ok = AUDIO_BIND(lib, api.openVirtual, sf_open_virtual) &&
             AUDIO_BIND(lib, api.readfFloat, sf_readf_float) && AUDIO_BIND(lib, api.close, sf_close);
        if (!ok) pkgLogf(3, "[audio] libsndfile lacks a function this host uses");
    });
    return ok ? &api : nullptr;
}

const Mpg123Api* mpg123Api() {
    static Mpg123Api api{};
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = core::openLibrary("libmpg123.so.0", "[audio]", "libmpg123");
        if (!lib) return;
        // Needed once, so it stays a local and out of the table.
        decltype(&::mpg123_init) init = nullptr;
        ok = AUDIO_BIND(lib, init, mpg123_init) && AUDIO_BIND(lib, api.create, mpg123_new) &&
             AUDIO_BIND(lib, api.destroy, mpg123_delete) && AUDIO_BIND(lib, api.param, mpg123_param) &&
             AUDIO_BIND(lib, api.formatNone, mpg123_format_none) &&
             AUDIO_BIND(lib, api.rates, mpg123_rates) && AUDIO_BIND(lib, api.format, mpg123_format) &&
             AUDIO_BIND(lib, api.openFeed, mpg123_open_feed) &&
             AUDIO_BIND(lib, api.setFilesize, mpg123_set_filesize) &&
             AUDIO_BIND(lib, api.feed, mpg123_feed) && AUDIO_BIND(lib, api.read, mpg123_read) &&
             AUDIO_BIND(lib, api.getformat, mpg123_getformat) &&
             AUDIO_BIND(lib, api.length, mpg123_length);
        if (!ok) {
            pkgLogf(3, "[audio] libmpg123 lacks a function this host uses");
            return;
        }
        // Done inside the once block, so no caller receives the table before the library is
        // initialised.
        if (init() != MPG123_OK) {
            pkgLogf(3, "[audio] libmpg123 failed to initialise");
            ok = false;
        }
    });
    return ok ? &api : nullptr;
}

}  // namespace audio
