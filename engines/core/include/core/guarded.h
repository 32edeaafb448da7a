#pragma once
// guarded: the one place an entry point turns an exception into a logged failure value.
//
// Entry points whose body can throw (a third-party call, a std container's allocation) run the
// body through it; no exception crosses a module boundary.
#include <core/log.h>

#include <exception>

namespace core {

/// Runs body; an exception becomes report(fn, what) and onFailure.
template <class R, class Report, class F>
R guardedWith(Report&& report, const char* fn, R onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        report(fn, e.what());
    } catch (...) {
        report(fn, "unknown exception");
    }
    return onFailure;
}

/// Runs body; an exception becomes the error line "<tag> <fn>: <what>" and onFailure.
template <class R, class F>
R guarded(const char* tag, const char* fn, R onFailure, F&& body) noexcept {
    return guardedWith(
        [tag](const char* f, const char* what) { pkgLogf(3, "%s %s: %s", tag, f, what); }, fn,
        onFailure, static_cast<F&&>(body));
}

}  // namespace core
