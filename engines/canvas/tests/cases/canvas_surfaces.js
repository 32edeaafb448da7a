// as: app
// args: {app}
// sdk: 2.0
// env: VUVOZI_MAX_FRAMES=12
// env: VUVOZI_FIXED_DT=16
// copy: app/debian-logo.png=/usr/share/pixmaps/debian-logo.png
// expect: [DEBUG] world first
// expect: [DEBUG] measureText 0,0,0 0,0,0 Float32Array
// expect: [DEBUG] snapshot null null
// expect: [DEBUG] toFile onError 1
// expect: [DEBUG] png buffer true
// expect: [DEBUG] loadImage png onError 1
// expect: [DEBUG] loadImage svg 4x3 0 1
// expect-re: ^\[ERROR\] _vuvoziCanvas toFile Error: thrown by onError$
// expect-re: ^\[ERROR\] _vuvoziCanvas toFile TypeError: not a function$
// expect-re: ^\[ERROR\] _vuvoziCanvas loadImage TypeError: not a function$
// expect: [DEBUG] destroy "" 1 true
// expect: [DEBUG] destroy twice "" 0
// expect: [DEBUG] textures 0 0 0 0
// expect: [DEBUG] hostile true 2 true
// expect: [DEBUG] world second
// expect: [DEBUG] old surfaces unknown "" ""
// expect: [DEBUG] second world canvas 1
// reject: unexpected
// The canvas entries on a host without a canvas service: nothing is painted, measured, decoded or
// read back, surfaces are owned handles of their world, and bad arguments are refused quietly.
const C = _vuvoziCanvas;
const say = (...a) => console.log(a.join(' '));
const live = () => JSON.parse(_vuvoziApp.ownedStats()).live.canvas;
const rect = new Float32Array([23, 32, 0, 0, 10, 10, 34, 0]);
const url = _vuvoziApp.launchUrl();

if (url !== 'second') {
    say('world', 'first');
    const a = C.measureText('hello', 'italic bold 12px serif');
    const b = C.measureText();
    say('measureText', Array.from(a).join(), Array.from(b).join(), a.constructor.name);

    const h = C.rasterize(0, 20, 10, 1, rect, rect.length, []);
    say('snapshot', String(C.snapshot(h.id)), String(C.snapshot(0)));

    let errors = 0;
    C.toFile(h.id, 'image/jpeg', (id) => say('unexpected toFile', id), () => errors++);
    say('toFile onError', errors);

    const png = _vuvoziFetch.local('debian-logo.png');
    say('png buffer', png > 0);
    errors = 0;
    C.loadImage('', png, (s) => say('unexpected load', s), () => errors++);
    say('loadImage png onError', errors);

    // SVG text (a negative buffer id, 2^31 among them) loads at the document's size; a document
    // without a size answers onError once.
    let svgLoaded = '', svgErrors = 0;
    C.loadImage('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"/>', -1,
        (s, w, h) => { svgLoaded = w + 'x' + h; }, () => svgErrors++);
    let bufferErrors = 0;
    C.loadImage('<svg/>', 2 ** 31, (s) => say('unexpected svg', s), () => bufferErrors++);
    say('loadImage svg', svgLoaded, svgErrors, bufferErrors);

    C.toFile(h.id, 'png', null, () => { throw new Error('thrown by onError'); });
    C.toFile(h.id, 'png', null);
    C.loadImage('', 123456, () => {}, 42);

    // destroySurface frees the surface and its handle record; ids are not handed out again.
    const before = live();
    const gone = C.rasterize(0, 5, 5, 1, rect, rect.length, []);
    C.destroySurface(gone.id);
    say('destroy', JSON.stringify(C.debugDrawList(gone.id)), live() - before + 1, C.rasterize(gone.id, 5, 5, 1, rect, 8, []).id > gone.id);
    const count = live();
    C.destroySurface(gone.id);
    C.destroySurface(0);
    C.destroySurface(-1);
    C.destroySurface(NaN);
    say('destroy twice', JSON.stringify(C.debugDrawList(gone.id)), live() - count);

    say('textures', _vuvozi.createTextureFromCanvas(h.id), _vuvozi.createTextureFromCanvas(999),
        _vuvozi2d.createTextureFromCanvas(h.id), _vuvozi2d.createTextureFromCanvas());

    const wide = C.rasterize(0, 1e30, NaN, Infinity, rect, rect.length, []);
    const json = JSON.parse(C.debugDrawList(wide.id));
    const again = C.rasterize(wide.id, -5, 1e30, NaN, rect, rect.length, []);
    say('hostile', wide.id > 0, json.length, again === wide.id);

    globalThis.keep = [h, wide];
    setTimeout(() => _vuvoziApp.restart('second'), 16);
} else {
    say('world', 'second');
    // Ids of the first world's surfaces name nothing here.
    say('old surfaces unknown', JSON.stringify(C.debugDrawList(1)), JSON.stringify(C.debugDrawList(2)));
    const mine = C.rasterize(0, 8, 8, 1, rect, rect.length, []);
    setTimeout(() => { say('second world canvas', live()); globalThis.mine = mine; }, 32);
}
