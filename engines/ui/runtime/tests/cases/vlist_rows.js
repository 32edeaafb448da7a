// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=3
// expect: [DEBUG] keys set
// expect: [ERROR] vlist: the item for key 'b' is attached elsewhere
// expect: [DEBUG] event 23 ["a"] []
// expect: [DEBUG] keys replaced
// expect: [DEBUG] event 23 ["b"] ["b"]
// expect: [DEBUG] invalidated
// expect: [ERROR] vlist: vlistSetKeys of 4294967295 keys refused (at most 16777216)
// expect: [ERROR] vlist: vlistInsertKeys of 4294967295 keys refused (at most 16777216)
// expect: [ERROR] vlist: the item for key 'd' is attached elsewhere
// expect: [DEBUG] scroll null null
// expect: [DEBUG] NativeView calls are not supported on this host | host node calls are not supported on this host | host node calls are not supported on this host | rows returned
// expect: [DEBUG] versions false 0 0
// expect: [DEBUG] event 24 false
// expect: [DEBUG] event 24 true
// expect: [server] stopping after 3 frames
// reject: tree emit
// Virtual lists on the windowless host: nothing reports a list's size, so the model asks for no row
// and unmounts every row it is shown; rows mounted by hand, the refusal of an attached item, the
// synchronous event 23 and the queued edge event 24. Host views refuse before their rows return.
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
var list = mk('vlist'), made = {};
T.setEmitter(function (id, kind, a, b) {
  if (id !== list || (kind !== 23 && kind !== 24)) return;
  console.log('event ' + kind + ' ' + JSON.stringify(a) + (kind === 23 ? ' ' + JSON.stringify(b) : ''));
  if (kind === 23) b.forEach(function (k) { made[k] = made[k] || mk('box'); T.vlistMount(list, k, made[k]); });
});
T.vlistInit(list, 0, false, 10, 10);
T.vlistSetKeys(list, ['a', 'b', 'c'], [40]);
console.log('keys set');
made.a = mk('box');
T.vlistMount(list, 'a', made.a);
T.vlistMount(list, 'b', made.a);
// A viewport of 0 shows no row: the next sync unmounts the one mounted by hand.
T.vlistSetKeys(list, ['a', 'b', 'c', 'd']);
console.log('keys replaced');
made.b = mk('box');
T.vlistMount(list, 'b', made.b);
// Asked again in both arrays, while the model waits.
T.vlistInvalidate(list, 'b');
console.log('invalidated');

var sparse = []; sparse.length = 4294967295;
T.vlistMount(list, 'c', made.a);
T.vlistSetKeys(list, sparse);
T.vlistInsertKeys(list, 0, sparse, sparse);
// Had either call reached the model, its sync would have unmounted 'c' and freed its node.
T.vlistMount(list, 'd', made.a);

var sc = mk('scrollable');
console.log('scroll', T.getScroll(sc), T.getScroll(list));
var order = [], gone = mk('box');
T.destroy(gone);
T.viewCall(1, 'open', { a: 1 }, function () { order.push('result'); }, function (e) { order.push(e); });
T.nodeCall(list, 'open', { a: 1 }, null, function (e) { order.push(e); });
T.nodeCall(gone, 'open', null, null, function (e) { order.push(e); });
order.push('rows returned');
console.log(order.join(' | '));
console.log('versions', T.isViewSupported('map'), T.viewVersion('map'), T.nodeVersion('map'));
