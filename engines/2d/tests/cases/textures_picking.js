// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// copy: bin/runtime/git-logo.png=/usr/share/gitweb/static/git-logo.png
// copy: bin/runtime/edit-copy.png=/usr/share/icons/Adwaita/48x48/legacy/edit-copy.png
// file: bin/runtime/notes.txt=certainly not an image
// expect: [DEBUG] logo 1 72 27
// expect: [DEBUG] icon 2 48 48
// expect: [DEBUG] text vuvozi-2d: texture decode failed
// expect: [DEBUG] missing vuvozi-2d: no data for texture systemId
// expect-re: ^\[ERROR\] _vuvozi2d createTexture .*not a function
// expect: [DEBUG] sizes 72 27 48 48 0
// expect: [DEBUG] pick 2 1 1 0 2 0
// expect: [DEBUG] destroyed 0 0
// expect: [DEBUG] still running
const v = _vuvozi2d, local = (n) => _vuvoziFetch.local(n);
const say = (...a) => console.log(a.join(' '));
const fail = (e) => say('unexpected', e);
let logo = 0, icon = 0;
v.createTexture(local('git-logo.png'), (t, w, h) => { logo = t; say('logo', t, w, h); }, fail);
v.createTexture(local('edit-copy.png'), (t, w, h) => { icon = t; say('icon', t, w, h); }, fail, true);
v.createTexture(local('notes.txt'), fail, (e) => say('text', e));
v.createTexture(987654, fail, (e) => say('missing', e));
v.createTexture();

const scene = v.createScene();
const sprite = (texture, x, y) => {
  const e = v.createEntity().id;
  v.setSprite(e, texture);
  v.setPosition(e, x, y);
  v.addEntityToScene(scene, e);
  return e;
};
const a = sprite(logo, 0, 0), b = sprite(icon, 30, 0), c = sprite(0, 100, 0);
v.setSpriteSize(c, 10, 10);  // no live texture: not drawn, still picked
say('sizes', v.getTextureWidth(logo), v.getTextureHeight(logo), v.getTextureWidth(icon), v.getTextureHeight(icon),
    v.getTextureWidth(99));
const overlap = v.pickSprite(scene, 20, 0);
v.setRenderPriority(a, 5);
say('pick', overlap, v.pickSprite(scene, 20, 0), v.pickSprite(scene, -36, 13.5), v.pickSprite(scene, -36.5, 0),
    v.pickSprite(scene, 30, -24) === b ? 2 : -1, v.pickSprite(99, 0, 0));
v.destroyTexture(logo);
v.destroyEntity(a);
say('destroyed', v.getTextureWidth(logo), v.pickSprite(scene, -30, 0));
v.openScene(scene);
let now = 5000;
setLoop((dt) => { now += dt * 1000; v.render(now); });
setTimeout(() => say('still running'), 0);
