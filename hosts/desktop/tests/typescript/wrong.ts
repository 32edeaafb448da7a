// Calls the declarations must refuse: a missing argument, a string for a number, an unknown call
// and a handle where an id is wanted (an entity's, a tween target's).
const v = _vuvozi;
const e = v.createEntity();
v.characterMove(1, 2);
v.setPosition(e.id, '1', 2, 3);
v.noSuchCall();
v.setPosition(e, 1, 2, 3);
_vuvoziTree.tweenCreate(new Float32Array(10), [], [e]);
