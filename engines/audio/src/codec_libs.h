#pragma once
// libsndfile and libmpg123 are opened on the first decode that needs them, so a host that plays
// no WAV or MP3 clip never maps them (nor their codec libraries) at start-up.
#include <mpg123.h>
#include <sndfile.h>

namespace audio {

struct SndfileApi {
    decltype(&::sf_open_virtual) openVirtual;
    decltype(&::sf_readf_float) readfFloat;
    decltype(&::sf_close) close;
};

struct Mpg123Api {
    decltype(&::mpg123_new) create;
    decltype(&::mpg123_delete) destroy;
    decltype(&::mpg123_param) param;
    decltype(&::mpg123_format_none) formatNone;
    decltype(&::mpg123_rates) rates;
    decltype(&::mpg123_format) format;
    decltype(&::mpg123_open_feed) openFeed;
    decltype(&::mpg123_set_filesize) setFilesize;
    decltype(&::mpg123_feed) feed;
    decltype(&::mpg123_read) read;
    decltype(&::mpg123_getformat) getformat;
    decltype(&::mpg123_length) length;
};

/// The library's functions, loaded (and for libmpg123 initialised) once; null when it cannot be
/// opened or lacks a function, with one error line the first time.
const SndfileApi* sndfileApi();
const Mpg123Api* mpg123Api();

}  // namespace audio
