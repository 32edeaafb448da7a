// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=12
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [ERROR] navigation: 7 is not a destination kind (a video is a node: put the UIVideo in a UIScreen)
// expect: [ERROR] navigation: not a live screen node
// expect: [DEBUG] first Error: Router.push before Router.init | [0,26,800,600] [1,18,0,1] [1,19,0,1] [3,18,0,3] [0,27,0,3] [0,27,0,3] [3,19,0,3] [1,18,0,1] [0,27,0,1] [3,30]
// expect: [DEBUG] second definition 1
// expect-any-re: ^\[INFO\] \[gc\] world teardown: 
// expect-re: ^\[DEBUG\] second (\d+) (\d+) \[\1,18,0,\1\] \[\1,19,0,\1\] \[\2,18,0,\2\] \[0,27,0,\2\]$
// reject: [WARN]
// Refused destinations, stack rows out of range, and a world restarted while a pop's retired
// screen waits, a push plays its transition and a widget its exit: nothing of the first world
// reaches the second's emitter, and the second world's first transition is 1 again.
var T = _vuvoziTree, keep = [], events = [];
// Opacity of the entering (role 0 or 2) and leaving (1 or 3) node over 64 ms.
function fadeOf(roles) {
    return T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,
        0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,
        0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]), ['opacity'], roles, 1);
}
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
T.setEmitter(function () { events.push(JSON.stringify([].slice.call(arguments))); });

if (_vuvoziApp.launchUrl() !== 'second') {
    var home = mk('screen'), box = mk('box'), page = mk('screen');
    var thrown = '';
    try { T.routerPush(0, page); } catch (e) { thrown = e.name + ': ' + e.message; }
    T.open(7, 1);
    T.open(0, box);
    T.routerOpen(0, home);
    T.routerPush(0, page);
    T.routerPop(1e9);
    T.routerPop(NaN);
    setTimeout(function () {
        console.log('first ' + thrown + ' | ' + events.join(' '));
        var again = mk('screen'), w = mk('widget'), fade = fadeOf([0, 1]);
        T.insert(home, w);
        T.setWidgetPose(w, fadeOf([2, 3]));
        T.routerPush(0, again, '', '', fade, fade);
        T.routerPop(-1);
        T.routerPush(0, page, '', '', fade);
        setTimeout(function () {
            T.setStyle(w, 'display', 'none');
            _vuvoziApp.restart('second');
        }, 16);
    }, 16);
} else {
    console.log('second definition ' + fadeOf([0, 1]));
    var a = mk('screen'), b = mk('screen');
    T.routerOpen(0, a);
    T.routerPush(0, b);
    setTimeout(function () { console.log('second ' + a + ' ' + b + ' ' + events.join(' ')); }, 48);
}
