// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=8
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] first pop
// expect-re: ^\[WARN\] owned: the JS handles of 41 owned tree node records were collected \(node \d+ \(type "(screen|box)"\) among them\): each stays while it has a parent or is shown \(a screen, layer, page or widget\); keep their handles while they should live, or free them when done: _vuvoziTree\.remove, then _vuvoziTree\.destroy\(id\)$
// expect: [DEBUG] second pop
// expect-re: ^\[WARN\] owned: the JS handles of 41 owned tree node records were collected \(node \d+
// reject: owned: the JS handle of an owned tree node was collected
// Handles of a screen's nodes dropped in the frame that pops it under a fade, while the navigation
// still holds the leaving screen: the collection tells of them in one line with their count, not
// one line per node.
var T = _vuvoziTree;
var fade = T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,
    0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,
    0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]), ['opacity'], [0, 1], 0);
function screen() {
    var nodes = [T.create('screen')];
    for (var i = 0; i < 40; i++) {
        nodes.push(T.create('box'));
        T.insert(nodes[0].id, nodes[i + 1].id);
    }
    return nodes;
}
var held = [screen(), screen(), screen()];
T.routerOpen(0, held[0][0].id);
T.routerPush(0, held[1][0].id);
T.routerPush(0, held[2][0].id);
var frame = 0;
setInterval(function () {
    ++frame;
    if (frame !== 2 && frame !== 4) return;
    console.log(frame === 2 ? 'first pop' : 'second pop');
    T.routerPop(-1, fade);
    held.pop();
    _vuvoziApp.gc();
}, 16);
