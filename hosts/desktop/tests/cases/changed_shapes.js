// as: app
// args: {app} --server
// sdk: 2.0
// (a role runs paced at 60 Hz: the file worker answers within the frames counted)
// env: VUVOZI_MAX_FRAMES=120
// file: app/keep.dat=keep
// file: app/text.txt=hello world
// Data that would change shape on its way is refused: a view out of its resized buffer's bounds or
// of a detached buffer throws a TypeError (never written or sent as 0 bytes), a buffer id past the
// 32-bit ids names no buffer (never another one), an offset past them reads as the end, and keys
// and store names that would meet another are refused.
// expect: [DEBUG] write out-of-bounds array: TypeError: _vuvoziFiles.write: the data is a view out of its buffer's bounds (a buffer resized under it) or of a detached buffer
// expect: [DEBUG] write out-of-bounds DataView: TypeError
// expect: [DEBUG] write detached ArrayBuffer: TypeError
// expect: [DEBUG] write array of a detached buffer: TypeError
// expect: [DEBUG] fetch out-of-bounds body: TypeError
// expect: [DEBUG] write empty array: returned
// expect: [DEBUG] write empty view at a resized buffer's end: returned
// expect-re: ^\[ERROR\] _vuvoziFetch\.toText: 42949673\d\d is no id \(ids are 32-bit numbers\)$
// expect: [DEBUG] toText(id + 2^32): ''
// expect-re: ^\[ERROR\] _vuvoziFetch\.toBytes: -42949671\d\d is no id
// expect: [DEBUG] toBytes(id - 2^32): 0 bytes
// expect: [DEBUG] slice(id, 0, 2^32 + 10): 'hello world'
// expect: [DEBUG] slice(id, 2^32 + 2, 2^32 + 5): ''
// expect: [DEBUG] slice(id, 6, 11): 'world'
// expect-re: ^\[ERROR\] _vuvoziStorage\.set: the key holds a lone surrogate
// expect-re: ^\[ERROR\] _vuvoziStorage\.set: the key holds a lone surrogate
// expect-re: ^\[ERROR\] _vuvoziStorage\.select: the store name '' names no file of its own
// expect-re: ^\[ERROR\] _vuvoziStorage\.select: the store name '\.\.' names no file of its own
// expect: [DEBUG] keys: null null null, store kept: true
// expect: [DEBUG] keep.dat: keep, empty.dat: 0 bytes
// reject: write('keep.dat')
const F = _vuvoziFiles, H = _vuvoziFetch, S = _vuvoziStorage;
function attempt(name, call) {
    try {
        call();
        console.log(name + ': returned');
    } catch (e) {
        console.log(name + ': ' + (name.indexOf('array') > 0 && name.indexOf('out-of-bounds') > 0 ? String(e) : e.name));
    }
}
const ignore = () => {}, shout = e => console.log('rejected: ' + e);
const resizable = new ArrayBuffer(8, {maxByteLength: 16});
const array = new Uint8Array(resizable, 4, 4), view = new DataView(resizable, 4, 4), end = new Uint8Array(resizable, 2, 0);
resizable.resize(2);
const detached = new ArrayBuffer(4), ofDetached = new Uint8Array(detached);
detached.transfer();
attempt('write out-of-bounds array', () => F.write('keep.dat', array, false, ignore, shout));
attempt('write out-of-bounds DataView', () => F.write('keep.dat', view, false, ignore, shout));
attempt('write detached ArrayBuffer', () => F.write('keep.dat', detached, false, ignore, shout));
attempt('write array of a detached buffer', () => F.write('keep.dat', ofDetached, false, ignore, shout));
attempt('fetch out-of-bounds body', () => H.fetch('http://127.0.0.1:9/', {method: 'POST', body: array}, ignore, shout));
attempt('write empty array', () => F.write('empty.dat', new Uint8Array(0), false, ignore, shout));
attempt('write empty view at a resized buffer\'s end', () => F.write('empty.dat', end, false, ignore, shout));

const id = H.local('text.txt');
console.log("toText(id + 2^32): '" + H.toText(id + 2 ** 32) + "'");
console.log('toBytes(id - 2^32): ' + H.toBytes(id - 2 ** 32).length + ' bytes');
console.log("slice(id, 0, 2^32 + 10): '" + H.slice(id, 0, 2 ** 32 + 10) + "'");
console.log("slice(id, 2^32 + 2, 2^32 + 5): '" + H.slice(id, 2 ** 32 + 2, 2 ** 32 + 5) + "'");
console.log("slice(id, 6, 11): '" + H.slice(id, 6, 11) + "'");

S.set('here', 'default store');
S.set('uni\uD800', 'high');
S.set('uni\uDC00', 'low');
S.select('');
S.select('..');
console.log('keys: ' + S.get('uni\uFFFD') + ' ' + S.get('uni\uD800'.slice(0, 3) + '\uFFFD') + ' ' + S.get('uni') +
            ', store kept: ' + (S.get('here') === 'default store'));
setTimeout(() => F.readText('keep.dat', kept => F.readBytes('empty.dat', empty =>
    console.log('keep.dat: ' + kept + ', empty.dat: ' + (empty ? empty.length : 'none') + ' bytes'), shout), shout), 100);
