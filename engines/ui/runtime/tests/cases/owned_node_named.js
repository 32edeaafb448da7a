// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=4
// expect: [WARN] owned: the JS handle of an owned tree node was collected: node 2 (type "text", name "score") stays while it has a parent or is shown (a screen, layer, page or widget); keep its handle while it should live, or free it when done: _vuvoziTree.remove, then _vuvoziTree.destroy(id)
// expect: [DEBUG] still there 1
// The line for a collected handle of a node the tree still holds names the node and what to do.
var T = _vuvoziTree;
var root = T.create('screen');
(function () {
    var label = T.create('text');
    T.setString(label.id, 'name', 'score');
    T.insert(root.id, label.id);
})();
_vuvoziApp.gc();
console.log('still there', T.children(root.id).length);
