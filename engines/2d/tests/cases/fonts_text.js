// env: VUVOZI_MAX_FRAMES=4
// env: VUVOZI_FIXED_DT=16
// copy: bin/runtime/DejaVuSans.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
// copy: bin/runtime/DejaVuSerif.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
// copy: bin/runtime/git-logo.png=/usr/share/gitweb/static/git-logo.png
// expect: [DEBUG] fonts 1 2
// expect: [vuvozi-2d] font refused: no font signature
// expect: [DEBUG] png vuvozi-2d: not a TTF/OTF font
// expect: [DEBUG] missing vuvozi-2d: no data for font systemId
// expect-re: ^\[ERROR\] _vuvozi2d createFont .*not a function
// expect: [DEBUG] after destroy 3
// expect: [DEBUG] sizes 32.836 55.875 | 29.941 55.875 | 66.082 55.875 | 67.723 55.875
// expect: [DEBUG] spacing 15.000 lone true
// expect: [DEBUG] no size 0,0 0,0
// expect: [DEBUG] drawn 5 frames
// reject: [vuvozi-2d] font 1
const v = _vuvozi2d, local = (n) => _vuvoziFetch.local(n);
const say = (...a) => console.log(a.join(' '));
const fail = (e) => say('unexpected', e);
let sans = 0, serif = 0;
v.createFont(local('DejaVuSans.ttf'), (f) => { sans = f; }, fail);
v.createFont(local('DejaVuSerif.ttf'), (f) => { serif = f; }, fail);
say('fonts', sans, serif);
v.createFont(local('git-logo.png'), fail, (e) => say('png', e));
v.createFont(987654, fail, (e) => say('missing', e));
v.createFont(987654);
v.destroyFont(sans);
let third = 0;
v.createFont(local('DejaVuSans.ttf'), (f) => { third = f; }, fail);
say('after destroy', third);

// Sizes in the units of the size: one glyph, two lines (one ending in a line feed), a wrap, a
// line limit with its ellipsis, letter spacing, a lone surrogate measured as U+FFFD.
const scene = v.createScene();
const text = (s, size) => {
  const e = v.createEntity().id;
  v.setText(e, third, s, size, false);
  v.addEntityToScene(scene, e);
  return e;
};
const fmt = (e) => Array.from(v.getTextSize(e)).map((x) => x.toFixed(3)).join(' ');
const a = text('A', 48), two = text('ab\n', 24), wrap = text('hello world', 24);
v.setTextStyle(wrap, 1, 60, 0, 0, 0, false);
const limited = text('one\ntwo\nthree', 24);
v.setTextStyle(limited, 0, 0, 0, 0, 2, false);
const spaced = text('AVA', 10);
const before = v.getTextSize(spaced)[0];
v.setTextStyle(spaced, 0, 0, 0, 0.5, 0, false);
const lone = text('\ud800', 48), fffd = text('\ufffd', 48);
say('sizes', fmt(a), '|', fmt(two), '|', fmt(wrap), '|', fmt(limited));
say('spacing', (v.getTextSize(spaced)[0] - before).toFixed(3), 'lone', fmt(lone) === fmt(fffd));
v.setTextColor(a, 1, 0, 0, 1);
v.setTextOutline(a, 0.1, 0, 0, 0, 1);
say('no size', String(Array.from(v.getTextSize(9999))), String(Array.from(v.getTextSize(v.createEntity().id))));

// A path and a mesh beside the text, drawn for several frames.
const path = v.createEntity().id;
v.setPath(path, new Float32Array([-50, -50, 50, -50, 50, 50, -50, 50]), 4, true);
v.pathAddHole(path, new Float32Array([-10, -10, -10, 10, 10, 10, 10, -10]), 4);
v.setPathFill(path, true, 0, 0, 1, 1);
v.setPathStroke(path, 2, true, 1, 0, 1, 1, 1, 1);
v.addEntityToScene(scene, path);
const mesh = v.createEntity().id;
v.setMesh(mesh, 0);
v.meshGeometry(mesh, new Float32Array([0, 0, 10, 0, 10, 10]), new Float32Array(6), new Uint16Array([0, 1, 2]));
v.meshAntialias(mesh, true);
v.addEntityToScene(scene, mesh);
v.openScene(scene);
let frames = 0;
for (let i = 0; i < 5; i++, frames++) v.render(2000 + 16 * i);
say('drawn', frames, 'frames');
