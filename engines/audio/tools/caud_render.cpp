// caud-render SCRIPT OUT.wav: drives the audio engine from a script of one command per line
// and writes every frame it pulls to OUT.wav (stereo 32-bit float at the engine's rate).
// Clips and voices are named by words the script picks; files are relative to the script.
// Commands (one a line, `#` starts a comment; at most one printed line each, plus "done HANDLE OK"
// whenever a load's callback runs):
//   init RATE MONO STEREO           -> init OK SAMPLERATE
//   load NAME FILE STEREO           -> clip NAME HANDLE READY CHANNELS SECONDS (waits up to 10 s)
//   queue NAME FILE STEREO          -> queue NAME HANDLE        clip NAME -> as load
//   release NAME
//   play NAME CLIP [bus= volume= pitch= loop= priority= fadein= start= pan=] -> play NAME HANDLE
//   volume|pitch|pan NAME X         stop NAME FADE              stopall FADE
//   playing NAME -> playing NAME 0|1                            time NAME -> time NAME SECS
//   render FRAMES -> render START FRAMES (pulled 512 frames at a time)
//   ended -> ended H1 H2 ...        update DT                   reset          shutdown
//   bus NAME -> bus NAME I          newbus NAME -> newbus NAME I
//   busvolume I V                   busmute I 0|1               busstop I FADE
//   timescale S                     timescalepitch 0|1          error -> error TEXT
//   stats -> stats ACTIVE MONO STEREO STEALS READY BYTES PEAK RATE BINAURAL
//   source NAME -> source NAME HANDLE   params NAME V...   occlude NAME X   unsource NAME
//   pose NAME X Y Z [DX DY DZ [VX VY VZ]]                   svoices NAME -> svoices NAME N
//   play ... source=NAME            listener X Y Z DX DY DZ UX UY UZ [VX VY VZ]   doppler S
//   zone NAME -> zone NAME HANDLE   zoneset NAME SHAPE SX SY SZ BUS BLEND [R0..R4]
//   zonepose NAME X Y Z [SCALE]     unzone NAME    listenerzone -> listenerzone HANDLE WEIGHT
//   effect BUS TYPE [V...] (no values switches it off)      hrtf ON MAX -> hrtf ENABLED
// init installs the built-in binaural renderer first.
// A bad line prints "caud-render: line N: reason" on standard error and ends with status 2.
#include <audio/caud.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct BadLine {
    std::string reason;
};

struct Render {
    std::string dir;
    std::map<std::string, uint32_t> clips;
    std::map<std::string, uint32_t> voices;
    std::map<std::string, uint32_t> sources;
    std::map<std::string, uint32_t> zones;
    std::set<uint32_t> finished;  // clips whose completion callback ran (handles restart at a reset)
    std::vector<float> frames;    // everything pulled, interleaved stereo
    uint32_t rate = 0;
};

Render* gRender = nullptr;

void onDone(uint32_t clip, int ok, void*) {
    std::printf("done %u %d\n", clip, ok);
    gRender->finished.insert(clip);
}

double number(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw BadLine{"not a number: '" + text + "'"};
    return v;
}

uint32_t named(const std::map<std::string, uint32_t>& names, const std::string& name,
               const char* what) {
    const auto it = names.find(name);
    if (it == names.end()) throw BadLine{std::string("unknown ") + what + " '" + name + "'"};
    return it->second;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BadLine{"cannot read '" + path + "'"};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> floats(const std::vector<std::string>& w, size_t from) {
    std::vector<float> out;
    for (size_t i = from; i < w.size(); ++i) out.push_back(float(number(w[i])));
    return out;
}

void waitFor(Render& r, uint32_t clip) {
    if (clip == 0) return;
    for (int ms = 0; ms < 10000 && !r.finished.count(clip); ++ms) {
        caudUpdate(0.0f);
        if (r.finished.count(clip)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void printClip(const std::string& name, uint32_t clip) {
    std::printf("clip %s %u %d %u %.6f\n", name.c_str(), clip, caudClipReady(clip),
                caudClipChannels(clip), double(caudClipDuration(clip)));
}

void need(const std::vector<std::string>& w, size_t min, size_t max) {
    if (w.size() < min || w.size() > max) throw BadLine{"wrong number of arguments"};
}

void run(Render& r, const std::vector<std::string>& w) {
    const std::string& cmd = w[0];
    if (cmd == "init") {
        need(w, 4, 4);
        CaudConfig c{};
        c.sampleRate = uint32_t(number(w[1]));
        c.monoVoices = uint32_t(number(w[2]));
        c.stereoVoices = uint32_t(number(w[3]));
        c.noDevice = 1;
        caudUseBinaural(caudHrtfKemar());
        const int ok = caudInit(&c);
        if (ok && r.rate == 0) r.rate = caudSampleRate();
        std::printf("init %d %u\n", ok, caudSampleRate());
    } else if (cmd == "load" || cmd == "queue") {
        need(w, 4, 4);
        const std::vector<uint8_t> bytes = readFile(r.dir + w[2]);
        const uint32_t clip =
            caudClipLoad(bytes.data(), bytes.size(), int(number(w[3])), onDone, nullptr);
        r.clips[w[1]] = clip;
        if (cmd == "queue") {
            std::printf("queue %s %u\n", w[1].c_str(), clip);
            return;
        }
        waitFor(r, clip);
        printClip(w[1], clip);
    } else if (cmd == "clip") {
        need(w, 2, 2);
        const uint32_t clip = named(r.clips, w[1], "clip");
        waitFor(r, clip);
        printClip(w[1], clip);
    } else if (cmd == "release") {
        need(w, 2, 2);
        caudClipRelease(named(r.clips, w[1], "clip"));
    } else if (cmd == "play") {
        need(w, 3, 12);
        CaudPlayParams p{-1, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f};
        uint32_t source = 0;
        for (size_t i = 3; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            if (eq == std::string::npos) throw BadLine{"expected key=value: '" + w[i] + "'"};
            const std::string key = w[i].substr(0, eq);
            if (key == "source") {
                source = named(r.sources, w[i].substr(eq + 1), "source");
                continue;
            }
            const double v = number(w[i].substr(eq + 1));
            if (key == "bus") p.bus = int32_t(v);
            else if (key == "volume") p.volume = float(v);
            else if (key == "pitch") p.pitch = float(v);
            else if (key == "loop") p.loop = uint32_t(v);
            else if (key == "priority") p.priority = int32_t(v);
            else if (key == "fadein") p.fadeIn = float(v);
            else if (key == "start") p.startAt = float(v);
            else if (key == "pan") p.pan = float(v);
            else throw BadLine{"unknown play setting '" + key + "'"};
        }
        const uint32_t voice = caudPlay(named(r.clips, w[2], "clip"), source, &p);
        r.voices[w[1]] = voice;
        std::printf("play %s %u\n", w[1].c_str(), voice);
    } else if (cmd == "volume" || cmd == "pitch" || cmd == "pan") {
        need(w, 3, 3);
        const uint32_t voice = named(r.voices, w[1], "voice");
        const float v = float(number(w[2]));
        if (cmd == "volume") caudVoiceSetVolume(voice, v);
        else if (cmd == "pitch") caudVoiceSetPitch(voice, v);
        else caudVoiceSetPan(voice, v);
    } else if (cmd == "stop") {
        need(w, 3, 3);
        caudVoiceStop(named(r.voices, w[1], "voice"), float(number(w[2])));
    } else if (cmd == "stopall") {
        need(w, 2, 2);
        caudStopAll(float(number(w[1])));
    } else if (cmd == "playing") {
        need(w, 2, 2);
        std::printf("playing %s %d\n", w[1].c_str(), caudVoicePlaying(named(r.voices, w[1], "voice")));
    } else if (cmd == "time") {
        need(w, 2, 2);
        std::printf("time %s %.4f\n", w[1].c_str(),
                    double(caudVoiceTime(named(r.voices, w[1], "voice"))));
    } else if (cmd == "render") {
        need(w, 2, 2);
        const double n = number(w[1]);
        if (n < 0 || n > 48000.0 * 3600) throw BadLine{"frame count out of range"};
        const size_t start = r.frames.size() / 2;
        r.frames.resize(r.frames.size() + size_t(n) * 2);
        for (size_t done = 0; done < size_t(n);) {
            const uint32_t len = uint32_t(std::min<size_t>(CAUD_BLOCK_FRAMES, size_t(n) - done));
            caudReadFrames(r.frames.data() + (start + done) * 2, len);
            done += len;
        }
        std::printf("render %zu %zu\n", start, size_t(n));
    } else if (cmd == "ended") {
        need(w, 1, 1);
        uint32_t out[256];
        std::string line = "ended";
        for (uint32_t n; (n = caudPollEnded(out, 256)) > 0;) {
            for (uint32_t i = 0; i < n; ++i) {
                line += ' ';
                line += std::to_string(out[i]);
            }
        }
        std::printf("%s\n", line.c_str());
    } else if (cmd == "update") {
        need(w, 2, 2);
        caudUpdate(float(number(w[1])));
    } else if (cmd == "reset") {
        need(w, 1, 1);
        caudReset();
        r.finished.clear();
    } else if (cmd == "shutdown") {
        need(w, 1, 1);
        caudShutdown();
        r.finished.clear();
    } else if (cmd == "bus" || cmd == "newbus") {
        need(w, 2, 2);
        const int bus = cmd == "bus" ? caudBusId(w[1].c_str()) : caudBusCreate(w[1].c_str());
        std::printf("%s %s %d\n", cmd.c_str(), w[1].c_str(), bus);
    } else if (cmd == "busvolume" || cmd == "busmute" || cmd == "busstop") {
        need(w, 3, 3);
        const uint32_t bus = uint32_t(number(w[1]));
        const double v = number(w[2]);
        if (cmd == "busvolume") caudBusSetVolume(bus, float(v));
        else if (cmd == "busmute") caudBusSetMuted(bus, int(v));
        else caudBusStopAll(bus, float(v));
    } else if (cmd == "timescale") {
        need(w, 2, 2);
        caudSetTimeScale(float(number(w[1])));
    } else if (cmd == "timescalepitch") {
        need(w, 2, 2);
        caudSetTimeScalePitch(int(number(w[1])));
    } else if (cmd == "error") {
        need(w, 1, 1);
        std::printf("error %s\n", caudLastError());
    } else if (cmd == "stats") {
        need(w, 1, 1);
        CaudStats s;
        caudStats(&s);
        std::printf("stats %u %u %u %u %u %llu %.4f %u %u\n", s.activeVoices, s.activeMono,
                    s.activeStereo, s.steals, s.readyClips, (unsigned long long)s.clipBytes,
                    double(s.masterPeak), s.sampleRate, s.binauralVoices);
    } else if (cmd == "source" || cmd == "zone") {
        need(w, 2, 2);
        const uint32_t h = cmd == "source" ? caudSourceCreate() : caudZoneCreate();
        (cmd == "source" ? r.sources : r.zones)[w[1]] = h;
        std::printf("%s %s %u\n", cmd.c_str(), w[1].c_str(), h);
    } else if (cmd == "params") {
        need(w, 2, 12);
        const std::vector<float> v = floats(w, 2);
        caudSourceSetParams(named(r.sources, w[1], "source"), v.data(), uint32_t(v.size()));
    } else if (cmd == "pose") {
        if (w.size() != 5 && w.size() != 8 && w.size() != 11) throw BadLine{"wrong number of arguments"};
        const std::vector<float> v = floats(w, 2);
        caudSourceSetPose(named(r.sources, w[1], "source"), v.data(),
                          v.size() >= 6 ? v.data() + 3 : nullptr, v.size() >= 9 ? v.data() + 6 : nullptr);
    } else if (cmd == "occlude") {
        need(w, 3, 3);
        caudSourceSetOcclusion(named(r.sources, w[1], "source"), float(number(w[2])));
    } else if (cmd == "svoices") {
        need(w, 2, 2);
        std::printf("svoices %s %u\n", w[1].c_str(), caudSourceVoices(named(r.sources, w[1], "source")));
    } else if (cmd == "unsource") {
        need(w, 2, 2);
        caudSourceDestroy(named(r.sources, w[1], "source"));
    } else if (cmd == "listener") {
        if (w.size() != 10 && w.size() != 13) throw BadLine{"wrong number of arguments"};
        const std::vector<float> v = floats(w, 1);
        caudListenerSetPose(v.data(), v.data() + 3, v.data() + 6, v.size() >= 12 ? v.data() + 9 : nullptr);
    } else if (cmd == "doppler") {
        need(w, 2, 2);
        caudListenerSetDoppler(float(number(w[1])));
    } else if (cmd == "zoneset") {
        need(w, 8, 13);
        const std::vector<float> v = floats(w, 2);
        caudZoneSet(named(r.zones, w[1], "zone"), int32_t(v[0]), v.data() + 1, 3, uint32_t(v[4]),
                    v.size() > 6 ? v.data() + 6 : nullptr, uint32_t(v.size() - 6), v[5]);
    } else if (cmd == "zonepose") {
        if (w.size() != 5 && w.size() != 6) throw BadLine{"wrong number of arguments"};
        const std::vector<float> v = floats(w, 2);
        const float sc = v.size() > 3 ? v[3] : 1.0f;
        const float m[16] = {sc, 0, 0, 0, 0, sc, 0, 0, 0, 0, sc, 0, v[0], v[1], v[2], 1};
        caudZoneSetPose(named(r.zones, w[1], "zone"), m);
    } else if (cmd == "unzone") {
        need(w, 2, 2);
        caudZoneDestroy(named(r.zones, w[1], "zone"));
    } else if (cmd == "listenerzone") {
        need(w, 1, 1);
        float weight = 0.0f;
        const uint32_t zone = caudListenerZone(&weight);
        std::printf("listenerzone %u %.4f\n", zone, double(weight));
    } else if (cmd == "effect") {
        need(w, 3, 8);
        const std::vector<float> v = floats(w, 3);
        caudBusSetEffect(uint32_t(number(w[1])), int(number(w[2])), v.empty() ? nullptr : v.data(),
                         uint32_t(v.size()));
    } else if (cmd == "hrtf") {
        need(w, 3, 3);
        caudSetHrtf(int(number(w[1])), uint32_t(int32_t(number(w[2]))));
        std::printf("hrtf %d\n", caudHrtfEnabled());
    } else {
        throw BadLine{"unknown command '" + cmd + "'"};
    }
}

bool writeWav(const std::string& path, const std::vector<float>& frames, uint32_t rate) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t dataBytes = uint32_t(frames.size() * sizeof(float));
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(4 + 26 + 12 + 8 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(18);
    u16(3);  // IEEE float
    u16(2);
    u32(rate);
    u32(rate * 8);
    u16(8);
    u16(32);
    u16(0);
    std::fwrite("fact", 1, 4, f);
    u32(4);
    u32(uint32_t(frames.size() / 2));
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::fwrite(frames.data(), sizeof(float), frames.size(), f);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: caud-render SCRIPT OUT.wav\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::ifstream script(argv[1]);
    if (!script) {
        std::fprintf(stderr, "caud-render: cannot read '%s'\n", argv[1]);
        return 2;
    }
    Render r;
    gRender = &r;
    const std::string path = argv[1];
    const size_t slash = path.find_last_of('/');
    r.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string line;
    for (int lineNo = 1; std::getline(script, line); ++lineNo) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        try {
            run(r, w);
        } catch (const BadLine& bad) {
            std::fprintf(stderr, "caud-render: line %d: %s\n", lineNo, bad.reason.c_str());
            caudShutdown();
        r.finished.clear();
            return 2;
        }
    }
    caudShutdown();
    if (!writeWav(argv[2], r.frames, r.rate ? r.rate : 48000)) {
        std::fprintf(stderr, "caud-render: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
