/*
 * Holds the table of services the embedding host provides and enforces what it must contain.
 * setHostServices checks the table and keeps a pointer to it; host then hands out a view of it in
 * which the ui table is replaced by the one hostQueuedUI returns. Both abort the process when the
 * contract is broken, so callers get a usable table or none at all. The statics have no lock.
 */
#include <runtime/host.h>

#include <core/log.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <runtime/host_queue.h>

namespace {

// The host's own table, not a copy, so it must stay alive as long as host() is called.
const HostServices* g_host = nullptr;
// The contents at the last change noticed, with the host's original ui pointer.
HostServices g_seen{};
// What callers receive. Its address is constant, while its contents follow the host's table.
HostServices g_view{};

/// Reports "<Table>.<member> is required" for every null member listed.
struct Checker {
    void (*report)(const char*);
    int count = 0;

    void missing(const std::string& message) {
        report(message.c_str());
        ++count;
    }
    // Templated so that slots of different pointer types share one null test.
    template <class T>
    void require(const char* table, const char* member, T pointer) {
        if (!pointer) missing(std::string(table) + "." + member + " is required");
    }
};

}  // namespace

// Returns the number of problems, going through the whole table so that one run reports them all.
// A missing required table counts once: a null ui plus a fetch table without local and request
// gives 3. An optional table may be null, but once present its listed slots are required.
int hostValidate(const HostServices& t, void (*report)(const char*)) {
    Checker c{report};
    if (t.gl) c.require("HostGL", "createTexture", t.gl->createTexture);

    if (!t.ui) {
        c.missing("HostServices.ui (HostUI) is required");
    } else {
        const HostUI& u = *t.ui;
        c.require("HostUI", "nodeFactory", u.nodeFactory);
        c.require("HostUI", "setPropertyString", u.setPropertyString);
        c.require("HostUI", "setPropertyInt", u.setPropertyInt);
        c.require("HostUI", "setFlags", u.setFlags);
        c.require("HostUI", "insertNode", u.insertNode);
        c.require("HostUI", "removeNode", u.removeNode);
        c.require("HostUI", "releaseNode", u.releaseNode);
        c.require("HostUI", "openView", u.openView);
        c.require("HostUI", "dropView", u.dropView);
        c.require("HostUI", "closeView", u.closeView);
        c.require("HostUI", "layerOpen", u.layerOpen);
        c.require("HostUI", "layerClose", u.layerClose);
        c.require("HostUI", "registerFont", u.registerFont);
        c.require("HostUI", "showToast", u.showToast);
        c.require("HostUI", "getButtonPressed", u.getButtonPressed);
        c.require("HostUI", "getTextValue", u.getTextValue);
        c.require("HostUI", "vlistScroll", u.vlistScroll);
    }

    if (t.canvas) {
        c.require("HostCanvas", "paint", t.canvas->paint);
        c.require("HostCanvas", "measureText", t.canvas->measureText);
        c.require("HostCanvas", "decodeImage", t.canvas->decodeImage);
        c.require("HostCanvas", "readPixels", t.canvas->readPixels);
        c.require("HostCanvas", "releaseSurface", t.canvas->releaseSurface);
    }

    // The else branch keeps the slots from being read through a null table. Device slots not
    // listed here are optional, and host_device_create tests them one by one.
    if (!t.device) {
        c.missing("HostServices.device (HostDevice) is required");
    } else {
        c.require("HostDevice", "platform", t.device->platform);
        c.require("HostDevice", "language", t.device->language);
    }

    if (!t.fetch) {
        c.missing("HostServices.fetch (HostFetch) is required");
    } else {
        c.require("HostFetch", "local", t.fetch->local);
        c.require("HostFetch", "request", t.fetch->request);
        c.require("HostFetch", "buffer", t.fetch->buffer);
        c.require("HostFetch", "bufferSlice", t.fetch->bufferSlice);
        c.require("HostFetch", "systemBuffer", t.fetch->systemBuffer);
    }

    // host_files_create installs its rows without testing the slots, so it depends on this check.
    if (t.files) {
        c.require("HostFiles", "readBytes", t.files->readBytes);
        c.require("HostFiles", "readText", t.files->readText);
        c.require("HostFiles", "remove", t.files->remove);
        c.require("HostFiles", "mkdir", t.files->mkdir);
        c.require("HostFiles", "list", t.files->list);
        c.require("HostFiles", "stat", t.files->stat);
        c.require("HostFiles", "write", t.files->write);
    }

    if (!t.socket) {
        c.missing("HostServices.socket (HostSocket) is required");
    } else {
        c.require("HostSocket", "send", t.socket->send);
        c.require("HostSocket", "open", t.socket->open);
        c.require("HostSocket", "close", t.socket->close);
    }

    if (t.service) {
        c.require("HostService", "supported", t.service->supported);
        c.require("HostService", "open", t.service->open);
        c.require("HostService", "close", t.service->close);
        c.require("HostService", "call", t.service->call);
    }

    // The time, setTime and duration slots are left out on purpose of the count; host_media_create
    // adds their methods only when they are set.
    if (t.media) {
        c.require("HostMedia", "setVolume", t.media->setVolume);
        c.require("HostMedia", "createAudio", t.media->createAudio);
        c.require("HostMedia", "createVideo", t.media->createVideo);
        c.require("HostMedia", "setLoop", t.media->setLoop);
        c.require("HostMedia", "setPlaying", t.media->setPlaying);
    }

    if (t.notifications) {
        c.require("HostNotifications", "schedule", t.notifications->schedule);
        c.require("HostNotifications", "cancel", t.notifications->cancel);
        c.require("HostNotifications", "cancelAll", t.notifications->cancelAll);
        c.require("HostNotifications", "pending", t.notifications->pending);
        c.require("HostNotifications", "launchTap", t.notifications->launchTap);
    }
    return c.count;
}

void reportMissing(const char* message) { pkgLogf(3, "host contract: %s", message); }

// Any problem aborts, so a call that returns gives 0.
int setHostServices(const HostServices* table) {
    if (!table) {
        pkgLogf(3, "host contract: setHostServices(null)");
        std::abort();
    }
    // The check happens here alone. Slots the host changes later are picked up by host() without
    // being checked again.
    int n = hostValidate(*table, reportMissing);
    if (n > 0) {
        pkgLogf(3, "host contract: %d required table(s)/slot(s) missing \u2014 see vuvozi-pkg/host.gen", n);
        std::abort();
    }
    g_host = table;
    return n;
}

const HostServices* host() {
    // Aborting instead of returning null lets callers dereference the result without a test.
    if (!g_host) {
        pkgLogf(3, "host contract: setHostServices() must be called before initJS()");
        std::abort();
    }
    // Notices a host that changed its top-level table after installing it. Changes inside a
    // sub-table need no refresh, as the view points to the same one.
    if (std::memcmp(g_host, &g_seen, sizeof(HostServices)) != 0) {
        g_seen = *g_host;
        g_view = g_seen;
    }
    // Built from the saved original, not from the view, so the replacement is never wrapped in
    // itself.
    g_view.ui = hostQueuedUI(g_seen.ui);
    return &g_view;
}

// The copy comes from malloc, so the receiver releases it with free. Null input and a failed
// allocation both give null.
char* hostStrdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}
