// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] non-finite angles [["M",30,10]] [["M",30,10]] [["M",30,10]]
// expect: [DEBUG] huge counts [] 1 0
// expect: [DEBUG] plain array [] 2
// expect: [DEBUG] subarray [["M",1,2],["L",3,2],["L",3,4],["L",1,4],["Z"]]
// expect: [DEBUG] count past the array 1
// expect: [DEBUG] throwing toString [0,0,1,1]
// expect: [DEBUG] resizable ok
// expect: [DEBUG] saves 100000 100000
// expect: [DEBUG] random streams parsed 3000
// expect: [DEBUG] still running
// expect: [server] stopping after 2 frames
// Hostile input to rasterize: every call records something sensible and the host runs on.
const C = _vuvoziCanvas;
function list(h) { return JSON.parse(C.debugDrawList(typeof h === 'object' ? h.id : h)); }
function draw(ops, count, strings) {
    const s = ops instanceof Float32Array ? ops : new Float32Array(ops);
    return list(C.rasterize(0, 50, 50, 1, s, count === undefined ? s.length : count, strings || []));
}

const angles = [NaN, Infinity, -Infinity].map((a) =>
    JSON.stringify(draw([23, 29, 10, 10, 20, 0, a, 0, 35])[0].path));
console.log('non-finite angles', angles.join(' '));

// A dash count of 1e30 ends the stream at that op; a count argument of 1e30 is 0 as a uint32.
const huge = draw([17, 1e30, 1, 23, 32, 0, 0, 1, 1, 34, 0]);
const dash = draw([23, 32, 0, 0, 1, 1, 34, 0, 17, 1e30, 1]);
const wrapped = draw([23, 32, 0, 0, 1, 1, 34, 0], 1e30);
console.log('huge counts', JSON.stringify(huge), dash.length, wrapped.length);

const plain = list(C.rasterize(0, 5, 5, 1, [23, 32, 0, 0, 1, 1, 34, 0], 8, []));
const ints = list(C.rasterize(0, 5, 5, 1, new Int32Array([0]), 1, []));
console.log('plain array', JSON.stringify(plain), ints.length);

const base = new Float32Array([99, 99, 99, 23, 32, 1, 2, 2, 2, 34, 0]);
console.log('subarray', JSON.stringify(draw(base.subarray(3))[0].path));
console.log('count past the array', draw([23, 32, 0, 0, 1, 1, 34, 0], 1000).length);

const thrower = {toString() { throw new Error('no text'); }};
const th = draw([9, 0, 9, 1, 37, 0, 0, 1, 1], undefined, [thrower, 'blue']);
console.log('throwing toString', JSON.stringify(th[0].paint.color));

// A toString that shrinks the stream's resizable buffer: the view is taken after the strings, so
// only what is left is read.
let resizable = false;
try {
    const rab = new ArrayBuffer(64, {maxByteLength: 64});
    resizable = typeof rab.resize === 'function';
    const f = new Float32Array(rab);
    f.set([23, 32, 0, 0, 1, 1, 34, 0, 23, 32, 0, 0, 2, 2, 34, 0]);
    const shrink = {toString() { if (resizable) rab.resize(8); return 'red'; }};
    const got = list(C.rasterize(0, 5, 5, 1, f, 16, [shrink]));
    const want = resizable ? 0 : 2;
    console.log(got.length === want ? 'resizable ok' : 'resizable got ' + got.length + ' want ' + want);
} catch (e) {
    console.log('resizable threw', String(e));
}

const saves = new Float32Array(100000);
const deep = list(C.rasterize(0, 5, 5, 1, saves, saves.length, []));
console.log('saves', deep.filter((r) => r.cmd === 'save').length, deep.filter((r) => r.cmd === 'restore').length);

// Seeded random streams: the JSON always parses.
let seed = 70;
function rand() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; }
const specials = [NaN, Infinity, -Infinity, -0, 1e30, -1, 2.7, 255, 42, 16777217];
let parsed = 0;
const surface = C.rasterize(0, 10, 10, 1, new Float32Array(0), 0, []);
for (let i = 0; i < 3000; i++) {
    const n = Math.floor(rand() * 40);
    const s = new Float32Array(n);
    for (let k = 0; k < n; k++) {
        const r = rand();
        s[k] = r < 0.3 ? Math.floor(rand() * 43) : r < 0.5 ? specials[Math.floor(rand() * specials.length)]
                                                          : (rand() - 0.5) * 200;
    }
    C.rasterize(surface.id, 10, 10, rand() * 3, s, n, ['red', 'bold 9px x', '"\u0001\n']);
    const text = C.debugDrawList(surface.id);
    if (text.startsWith('[\n') && text.endsWith('\n]\n') && Array.isArray(JSON.parse(text))) parsed++;
}
console.log('random streams parsed', parsed);
console.log('still running');
