// as: app
// args: {app} --server
// sdk: 2.0
// (a role runs paced at 60 Hz: the file worker answers within the frames counted)
// env: VUVOZI_MAX_FRAMES=120
// file: app/save.dat=original
// file: app/keep.dat=keep
// A text a script hands on as a name (a path, a key, a store name, a URL, a method, a header, a
// form part's name, a row's name) is refused when it holds NUL, which C would cut it at: one line
// naming the call, and onReject or the call's refused result. Data is carried whole.
// expect-re: ^\[ERROR\] _vuvoziFiles\.readBytes: the path holds a NUL character \('save\.dat\\x00\.bak'\)$
// expect: [DEBUG] readBytes: rejected: _vuvoziFiles.readBytes: the path holds a NUL character ('save.dat\x00.bak')
// expect-re: ^\[ERROR\] _vuvoziFiles\.readText: the path holds a NUL
// expect: [DEBUG] readText: rejected
// expect-re: ^\[ERROR\] _vuvoziFiles\.remove: the path holds a NUL character \('keep\.dat\\x00\.tmp'\)$
// expect: [DEBUG] remove: rejected
// expect-re: ^\[ERROR\] _vuvoziFiles\.mkdir: the path holds a NUL
// expect: [DEBUG] mkdir: rejected
// expect-re: ^\[ERROR\] _vuvoziFiles\.list: the path holds a NUL
// expect: [DEBUG] list: rejected
// expect-re: ^\[ERROR\] _vuvoziFiles\.stat: the path holds a NUL
// expect: [DEBUG] stat: rejected
// expect-re: ^\[ERROR\] _vuvoziFiles\.write: the path holds a NUL character \('save\.dat\\x00\.bak'\)$
// expect: [DEBUG] write: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the URL holds a NUL
// expect: [DEBUG] fetch URL: rejected: fetch refused: the URL holds a NUL character ('http://127.0.0.1:9/a\x00b')
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the method holds a NUL
// expect: [DEBUG] fetch method: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the header name holds a NUL
// expect: [DEBUG] fetch header name: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the value of header 'X-A' holds a NUL
// expect: [DEBUG] fetch header value: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the form part name holds a NUL
// expect: [DEBUG] fetch form name: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the form part value holds a NUL
// expect: [DEBUG] fetch form value: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the form part filename holds a NUL
// expect: [DEBUG] fetch form filename: rejected
// expect-re: ^\[ERROR\] _vuvoziFetch\.fetch: the cache mode holds a NUL
// expect: [DEBUG] fetch cache: rejected
// expect-re: ^\[ERROR\] _vuvoziStorage\.set: the key holds a NUL character \('user\\x00alice'\)$
// expect-re: ^\[ERROR\] _vuvoziStorage\.set: the key holds a NUL
// expect-re: ^\[ERROR\] _vuvoziStorage\.get: the key holds a NUL
// expect-re: ^\[ERROR\] _vuvoziStorage\.remove: the key holds a NUL
// expect-re: ^\[ERROR\] _vuvoziStorage\.select: the store name holds a NUL
// expect: [DEBUG] storage: get null, user null, store default kept, value length 7
// expect-re: ^\[ERROR\] _vuvoziFetch\.local: the path holds a NUL
// expect: [DEBUG] local: -1
// expect-re: ^\[ERROR\] _vuvoziSocket\.open: the URL holds a NUL
// expect: [DEBUG] socket open: -1
// expect-re: ^\[ERROR\] createBus: the text of argument 1 holds a NUL
// expect: [DEBUG] createBus: -1
// expect-re: ^\[ERROR\] _vuvoziApp\.restart: the URL holds a NUL
// expect: [DEBUG] save.dat: original, keep.dat: keep, data.bin: 3 bytes
// expect-once: [DEBUG] started
// reject: save.dat.bak
const F = _vuvoziFiles, H = _vuvoziFetch, S = _vuvoziStorage;
console.log('started');
const asyncCalls = [
    ['readBytes', (ok, no) => F.readBytes('save.dat\0.bak', ok, no)],
    ['readText', (ok, no) => F.readText('save.dat\0.bak', ok, no)],
    ['remove', (ok, no) => F.remove('keep.dat\0.tmp', false, ok, no)],
    ['mkdir', (ok, no) => F.mkdir('keep.dat\0/x', ok, no)],
    ['list', (ok, no) => F.list('.\0/x', false, ok, no)],
    ['stat', (ok, no) => F.stat('keep.dat\0.tmp', ok, no)],
    ['write', (ok, no) => F.write('save.dat\0.bak', 'new', false, ok, no)],
    ['fetch URL', (ok, no) => H.fetch('http://127.0.0.1:9/a\0b', {}, ok, no)],
    ['fetch method', (ok, no) => H.fetch('http://127.0.0.1:9/', {method: 'GET\0X'}, ok, no)],
    ['fetch header name', (ok, no) => H.fetch('http://127.0.0.1:9/', {headers: {'X-A\0B': '1'}}, ok, no)],
    ['fetch header value', (ok, no) => H.fetch('http://127.0.0.1:9/', {headers: {'X-A': 'a\0b'}}, ok, no)],
    ['fetch form name', (ok, no) => H.fetch('http://127.0.0.1:9/', {method: 'POST', body: {_entries: [['n\0m', 'v']]}}, ok, no)],
    ['fetch form value', (ok, no) => H.fetch('http://127.0.0.1:9/', {method: 'POST', body: {_entries: [['n', 'v\0w']]}}, ok, no)],
    ['fetch form filename', (ok, no) => H.fetch('http://127.0.0.1:9/', {method: 'POST', body: {_entries: [['n', 'v', 'f\0g']]}}, ok, no)],
    ['fetch cache', (ok, no) => H.fetch('http://127.0.0.1:9/', {cache: 'default\0x'}, ok, no)],
];
function text(e) { return e && e.message !== undefined ? e.message : String(e); }
function next(i) {
    if (i === asyncCalls.length) return syncCalls();
    const [name, call] = asyncCalls[i];
    call(v => { console.log(name + ': completed ' + v); next(i + 1); },
         e => { console.log(name + ': rejected' + (i === 0 || i === 7 ? ': ' + text(e) : '')); next(i + 1); });
}
function syncCalls() {
    S.set('user\0alice', 'a');
    S.set('user\0bob', 'b');
    const got = S.get('user\0alice');
    S.remove('user\0bob');
    S.select('a\0b');
    S.set('k', 'abc\0def');
    console.log('storage: get ' + got + ', user ' + S.get('user') + ', store ' +
                (S.get('k') !== null ? 'default kept' : 'switched') + ', value length ' + S.get('k').length);
    console.log('local: ' + H.local('app.js\0.x'));
    console.log('socket open: ' + _vuvoziSocket.open('ws://127.0.0.1:9/\0x', () => {}));
    console.log('createBus: ' + _vuvoziAudio.createBus('bus\0x'));
    _vuvoziApp.restart('other.js\0x');
    F.write('data.bin', 'a\0b', false, () => {
        F.readText('save.dat', saved => F.readText('keep.dat', kept => F.readBytes('data.bin', bytes =>
            console.log('save.dat: ' + saved + ', keep.dat: ' + kept + ', data.bin: ' + bytes.length + ' bytes'),
            text), text), text);
    }, e => console.log('data write failed: ' + text(e)));
}
next(0);
