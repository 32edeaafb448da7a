#!/usr/bin/env python3
"""A script app loads WAV, Ogg, MP3 and espeak-ng clips through _vuvoziFetch.local into
_vuvoziAudio, plays, stops and receives ended voices, renders sources binaurally, survives hostile
arguments, and after _vuvoziApp.restart() finds its bus names, clips and voices gone.
end_to_end_test.py SERVER FIXTURES"""
import json
import shutil
import sys

import hosttest

APP = r"""// sdk: 2.0
const au = _vuvoziAudio;
function say(key, value) { console.log('audio ' + key + ' ' + JSON.stringify(value)); }
const files = [['tone_44k_mono.wav', false], ['tone.ogg', true], ['tone.mp3', true], ['speech.wav', false]];
if (_vuvoziApp.launchUrl() !== 'second') {
  say('support', au.hasSupport());
  const loaded = [];
  let left = files.length;
  files.forEach(function (f, i) {
    au.loadClip(_vuvoziFetch.local(f[0]), f[1], function (h, seconds, channels) {
      loaded[i] = [h, Math.round(seconds * 10) / 10, channels];
      if (--left === 0) ready(loaded);
    }, function (e) { say('unexpected', [f[0], e]); });
  });
  au.loadClip(-5, false, function () { say('unexpected', 'ok'); }, function (e) { say('empty', e); });
  au.loadClip(_vuvoziFetch.local('notes.txt'), false, function () { say('unexpected', 'ok'); },
              function (e) { say('undecodable', e); });
  au.loadClip(1, false, function () { say('unexpected', 'three'); });
}

function ready(loaded) {
  say('loaded', loaded);
  const clip = loaded[0][0];
  say('buses', [au.busId('sfx'), au.createBus('ambience'), au.busId('ambience')]);
  au.setOnEnded(function (handles) {
    say('ended', Array.from(handles).map(function (h) { return h === voice; }));
    setTimeout(hostile, 50);  // after the next tick's binaural selection
  });
  const voice = au.play(clip, 0, -1, 1, 1, true, 0, 0, 0, 0);
  say('playing', [voice > 0, au.voicePlaying(voice), au.play(clip, 0, -1, 1, 1, false, 0, 0, 0)]);
  // Four sources around the listener, two rendered binaurally.
  au.setHrtf(true, 2);
  [5, 1, 3, 2].forEach(function (d) {
    const s = au.createSource();
    au.setSourcePosition(s, d, 0, 0);
    au.play(clip, s, -1, 1, 1, true, 0, 0, 0, 0);
  });
  au.stopVoice(voice, 0);
}

function hostile() {
  const s = au.createSource();
  const z = au.createZone();
  au.setBusEffect(2, 3);
  au.setBusEffect(2, 3, 'cutoff');
  au.setBusEffect(NaN, Infinity, new Float32Array([NaN, Infinity]));
  au.setSourceParams(s, new Float32Array(0));
  au.setSourceParams(s, new Float64Array([1, 2, 3]));
  au.setSourcePosition(s, NaN, Infinity, -Infinity);
  au.setZone(z, 0, new Float32Array(2), 1, 1, null);
  au.setZone(z, 1, new Float32Array([NaN]), NaN, 99, new Float32Array(9));
  au.setVoiceVolume(12345, NaN);
  au.setListenerOptions(Infinity);
  au.stopAll();
  const stats = au.stats();
  say('hostile', [au.play('x', {}, [], 1, 1, false, 0, 0, 0, 0), au.voiceTime(12345), au.sourceVoices(),
                  au.voicePlaying(), au.busId(), stats.length, stats[7], stats[10]]);
  _vuvoziApp.restart('second');
}

// Sources and zones bound to entities of an open scene; the camera carries the listener.
function scene(clip) {
  const v = _vuvozi;
  v.createEngine();
  const id = v.createScene();
  const cam = v.createEntity();
  v.addEntityToScene(id, cam.id);
  v.attachCameraToAR(id, cam.id);
  v.openScene(id);
  au.setHrtf(true, 2);
  [5, 1, 3, 2].forEach(function (d) {
    const e = v.createEntity();
    v.addEntityToScene(id, e.id);
    v.setPosition(e.id, d, 0, 0);
    const s = au.createSource();
    au.attachSource(s, e.id);
    au.play(clip, s, -1, 1, 1, true, 0, 0, 0, 0);
  });
  const boxEntity = v.createEntity(), ballEntity = v.createEntity();
  v.setPosition(ballEntity.id, 0, 0, 4);
  const box = au.createZone(), ball = au.createZone();
  au.setZone(box, 0, new Float32Array([100, 100, 100]), 1, 2, new Float32Array([0.5]));
  au.setZone(ball, 1, new Float32Array([10]), 2, 2, new Float32Array([0.9]));
  au.attachZone(box, boxEntity.id);
  au.attachZone(ball, ballEntity.id);
  setTimeout(function () {
    const stats = au.stats();
    say('scene', [stats[8] === ball, stats[9], stats[10]]);
    console.log('audio finished');
  }, 150);
}

if (_vuvoziApp.launchUrl() === 'second') {
  const stats = au.stats();
  say('afterRestart', [au.busId('ambience'), au.play(1, 0, -1, 1, 1, false, 0, 0, 0, 0), stats[0], stats[4]]);
  au.loadClip(_vuvoziFetch.local(files[0][0]), false, function (h) {
    say('reloaded', h);
    scene(h);
  }, function (e) { say('unexpected', e); });
}
"""


def main():
    exe, fixtures = sys.argv[1], sys.argv[2]
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", APP)
        host.write("app/notes.txt", "no sound here, only words " * 40)
        for name in ("tone_44k_mono.wav", "tone.ogg", "tone.mp3", "speech.wav"):
            shutil.copy(fixtures + "/" + name, host.path("app", name))
        status, out = host.run_until("[DEBUG] audio finished", [app, "--server"],
                                     env={"VUVOZI_FIXED_DT": "16"})
    got = {}
    for line in out.splitlines():
        if line.startswith("[DEBUG] audio "):
            key, _, value = line[len("[DEBUG] audio "):].partition(" ")
            if value:
                got.setdefault(key, json.loads(value))
    want = {
        "support": True,
        "empty": "empty fetch buffer",
        "undecodable": "cannot decode (wav / mp3 / ogg vorbis)",
        "loaded": [[1, 1.0, 1], [2, 1.0, 2], [3, 1.0, 2], [4, 1.7, 1]],
        "buses": [1, 5, 5],
        "playing": [True, True, 0],
        "ended": [True],
        "hostile": [0, 0, 0, False, -1, 11, 48000, 2],
        "afterRestart": [-1, 0, 0, 0],
        "reloaded": 1,
        "scene": [True, 0.5, 2],
    }
    bad = [k for k in want if got.get(k) != want[k]] + [k for k in got if k == "unexpected"]
    if "[audio] engine 48000 Hz (no device)" not in out.splitlines():
        bad.append("start-up line")
    if bad:
        hosttest.fail("%s\n--- got %r\n--- output ---\n%s" % (bad, got, out))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
