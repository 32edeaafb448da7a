#pragma once
// The frame of every C call: nothing during a layout pass, the globals made, the body guarded so
// that a failed allocation is one error line and the empty result.
#include <uicore/engine.h>

#include <core/guarded.h>

#include <string_view>
#include <utility>

namespace uicore::entry_point {

/// A call that counts its changes itself (engine::CHANGES): only a recycled list row's.
template <class R, class F>
R entry_counted(const char* fn, R empty, F&& body) {
    if (engine::LAYING_OUT) return empty;
    return core::guarded("[uicore]", fn, empty, [&]() -> R {
        Ctx c = engine::ctx();
        return body(c);
    });
}

template <class R, class F>
R entry(const char* fn, R empty, F&& body) {
    if (engine::LAYING_OUT) return empty;
    engine::changed();
    R r = entry_counted(fn, empty, std::forward<F>(body));
    engine::changed();
    return r;
}

template <class F>
void entry_void(const char* fn, F&& body) {
    entry(fn, 0, [&](Ctx& c) {
        body(c);
        return 0;
    });
}

template <class F>
void entry_void_counted(const char* fn, F&& body) {
    entry_counted(fn, 0, [&](Ctx& c) {
        body(c);
        return 0;
    });
}

inline Handle H(const void* p) { return handle::from_ptr(p); }
/// A C text as a view; null is the empty text.
inline std::string_view str(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace uicore::entry_point
