/*
 * Gives scripts audio and video players that run on the host. A create call asks the host for a
 * player, files a record under the returned id and hands the script an owned handle; later calls
 * pass that id back. Playing counts as one owner of the record, so a player whose handle was
 * collected lives on until it stops and is then released through the owned drain. When the host
 * reports an end, the record is updated first and the script's emitter is told the id afterwards.
 */
#include <runtime/media.h>

#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace {

/// The script side of one host player.
struct MediaOwned final : Owned {
    explicit MediaOwned(int32_t playerId) : Owned(kOwnedMedia), id(playerId) {}
    int32_t id;
    // While this is true the record holds one owner, so the flag and the ownersAdd or ownersRemove
    // call must change together.
    bool playing = false;
    bool loop = false;
};

std::unordered_map<int32_t, MediaOwned*> g_players;
jsb::Ref g_emitter;  // undefined until setEmitter

const HostMedia* table() { return host()->media; }

MediaOwned* find(int32_t id) {
    auto it = g_players.find(id);
    return it == g_players.end() ? nullptr : it->second;
}

// A script's -1 becomes 4294967295 and then -1 again, which matches no record, since create files
// only ids from 0 up.
int32_t idArg(const jsb::Args& a) { return static_cast<int32_t>(jsb::toUint32(a.ctx, a[0])); }

void mediaRelease(Owned* record) {
    auto* player = static_cast<MediaOwned*>(record);
    hostCommit();
    const HostMedia* t = table();
    if (t && t->release) t->release(static_cast<uint32_t>(player->id));
    auto it = g_players.find(player->id);
    if (it != g_players.end() && it->second == player) g_players.erase(it);
    // This may delete the record at once, so its id is used before; a record whose handle is alive
    // or which is still queued is deleted by a later drain.
    ownedFreed(player);
}

/// The body of a player's finish function; data is the carrier {id}.
JSValueRef mediaFinished(const jsb::Args& a, int, JSValueRef carrier) {
    jsb::Ref idValue;
    JSValueRef read = jsb::get(carrier, "id");
    if (jsb::jsc::isMarker(read)) jsb::unprotect(jsb::jsc::takePending());
    else idValue = jsb::Ref::adopt(read);
    // The id stays -1 if the host calls finish before create has put the id on the carrier; find
    // then returns null and nothing is emitted.
    const int32_t id =
        JSValueIsNumber(a.ctx, idValue.get()) ? static_cast<int32_t>(jsb::toUint32(a.ctx, idValue.get())) : -1;

    MediaOwned* player = find(id);
    if (!player) return nullptr;
    // A looping player goes on after an end, so it keeps its owner and its playing flag.
    if (!player->loop && player->playing) {
        player->playing = false;
        ownersRemove(player);
    }
    if (jsb::isFunction(g_emitter.get())) {
        jsb::Ref keep(g_emitter.get());  // the emitter may replace itself while it runs
        const JSValueRef args[] = {JSValueMakeNumber(a.ctx, id)};
        jsb::callAndDrop(keep.get(), jsb::jsc::g_undefined, 1, args, "_vuvoziMedia emitter");
    }
    return nullptr;
}

using CreateOp = int32_t (*)(const char* source, HostCell finish);

JSValueRef create(const jsb::Args& a, CreateOp HostMedia::*op, const char* call) {
    const HostMedia* t = table();
    if (!t || !(t->*op)) return jsb::jsc::g_null;
    jsb::Str source(a.ctx, a[0]);
    if (!jsb::refuseName(source, call, "source", true).empty()) return jsb::jsc::g_null;

    // The finish function must exist before the host has issued an id, so it carries an object
    // that receives the id after the call.
    jsb::Ref carrier = jsb::Ref::adopt(jsb::newObject());
    JSValueRef finish = jsb::function(mediaFinished, 0, carrier.get());
    const HostCell cell = jsb::cellToInt(jsb::newHeapCell(finish));
    jsb::unprotect(finish);

    const int32_t id = (t->*op)(source.c_str(), cell);  // the host owns the cell from here on
    if (id < 0) return jsb::jsc::g_null;
    jsb::set(carrier.get(), "id", JSValueMakeNumber(a.ctx, id));

    auto* player = new MediaOwned(id);
    auto [it, added] = g_players.try_emplace(id, player);
    if (!added) {
        // The host gave out the id again, so its old player is gone: the old record must neither
        // release the new player nor take its entry when its handle is collected.
        ownedFreed(it->second);
        it->second = player;
    }
    return ownedCreate(player, id);
}

JSValueRef createAudio(const jsb::Args& a) { return create(a, &HostMedia::createAudio, "_vuvoziMedia.createAudio"); }
JSValueRef createVideo(const jsb::Args& a) { return create(a, &HostMedia::createVideo, "_vuvoziMedia.createVideo"); }

JSValueRef setLoop(const jsb::Args& a) {
    const int32_t id = idArg(a);
    const bool loop = jsb::toBool(a.ctx, a[1]);
    if (MediaOwned* player = find(id)) player->loop = loop;
    if (const HostMedia* t = table()) t->setLoop(static_cast<uint32_t>(id), loop);
    return nullptr;
}

JSValueRef setPlaying(const jsb::Args& a) {
    const int32_t id = idArg(a);
    const bool playing = jsb::toBool(a.ctx, a[1]);
    MediaOwned* player = find(id);
    // Only a change touches the owner count: two setPlaying(true) calls add one owner, and one
    // setPlaying(false) takes it away.
    if (player && player->playing != playing) {
        player->playing = playing;
        if (playing) ownersAdd(player);
        else ownersRemove(player);
    }
    if (const HostMedia* t = table()) t->setPlaying(static_cast<uint32_t>(id), playing);
    return nullptr;
}

JSValueRef setEmitter(const jsb::Args& a) {
    g_emitter = jsb::Ref(a[0]);
    return nullptr;
}

const jsb::Entry media_custom[] = {
    {"createAudio", 1, jsb::trampoline<createAudio>, nullptr},
    {"createVideo", 1, jsb::trampoline<createVideo>, nullptr},
    {"setLoop", 2, jsb::trampoline<setLoop>, nullptr},
    {"setPlaying", 2, jsb::trampoline<setPlaying>, nullptr},
    {"setEmitter", 1, jsb::trampoline<setEmitter>, nullptr},
};

}  // namespace

void host_media_custom(JSValueRef object) { jsb::install(object, media_custom); }

void mediaRegisterKind() {
    OwnedOps ops;
    ops.name = "media player";
    // With isOwned left unset, the drain decides by the owner count, which here means by playing.
    ops.release = mediaRelease;
    ownedRegisterKind(kOwnedMedia, ops);
}

void mediaResetWorld() {
    std::unordered_map<int32_t, MediaOwned*> players;
    // mediaRelease erases from g_players, so the loop walks a swapped-out map whose iterators stay
    // valid.
    players.swap(g_players);
    for (auto& [id, player] : players) {
        const HostMedia* t = table();
        if (t && player->playing) t->setPlaying(static_cast<uint32_t>(id), false);
        mediaRelease(player);
    }
    g_emitter = jsb::Ref();
}
