// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=4
// expect: [ERROR] pager: the page is attached elsewhere (remove it first)
// expect: [ERROR] pager: a page must be a live screen node
// expect: [DEBUG] children 3,4,5 parent 2
// expect: [ERROR] pager: pagerSetContent of 4294967295 pages refused (at most 65536)
// expect: [ERROR] pager: pagerSetContent of 4294967295 tab sizes refused (at most 65536)
// expect: [DEBUG] unchanged 3,4,5,7
// expect: [DEBUG] dump selected 1 pages 0:0:3,0:1:4,1:0:5,1:1:7 top 7 300x200
// expect: [DEBUG] events [0,26,800,600] [1,18,0,1] [4,18,0,4] [4,19,0,4] [5,18,0,5] [5,19,0,5] [7,18,0,7] [7,19,0,7] [5,18,0,5] [7,30]
// expect: [server] stopping after 4 frames
// reject: tree emit
// A pager on the windowless host: content with a duplicate and a box refused, a presented screen
// showing the selected tab's top page, a push and a pop, hostile sparse arrays refused with one
// line each and nothing changed, and the dump's selected tab and pages.
var T = _vuvoziTree, keep = [], events = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
T.setEmitter(function () { events.push(JSON.stringify([].slice.call(arguments))); });

var scr = mk('screen'), p = mk('pager'), a = mk('screen'), b = mk('screen'), c = mk('screen'), box = mk('box'),
    d = mk('screen');
T.setStyle(p, 'width', 300); T.setStyle(p, 'height', 200);
T.insert(scr, p);
T.pagerSetContent(p, [a, b, c, a], [2, 2]);
T.pagerPush(p, box);
console.log('children ' + T.children(p).join() + ' parent ' + T.parent(b));
T.open(0, scr, '', '', 0);
T.pagerSelect(p, 1, true);
T.pagerPush(p, d);

var sparse = []; sparse.length = 4294967295;
T.pagerSetContent(p, sparse, [1]);
T.pagerSetContent(p, [a], sparse);
console.log('unchanged ' + T.children(p).join());

setTimeout(function () {
  var dump = JSON.parse(T.debugDump()), pager = dump.roots[0].node.children[0];
  var pages = pager.pages.map(function (q) { return q.tab + ':' + q.pos + ':' + q.node.id; });
  var top = pager.pages[pager.pages.length - 1].node;
  console.log('dump selected ' + pager.selected + ' pages ' + pages.join() + ' top ' + top.id + ' ' +
              top.layout[2] + 'x' + top.layout[3]);
  T.pagerPop(p);
  setTimeout(function () { console.log('events ' + events.join(' ')); }, 0);
}, 20);
