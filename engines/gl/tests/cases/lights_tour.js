// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// file: bin/runtime/grade.cube=TITLE "two"\r\nLUT_3D_SIZE 2\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n
// file: bin/runtime/short.cube=LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n
// file: bin/runtime/broken.ktx=KTX 11 but not really
// expect: [shadows] sun: PCSS, map 2048, 1 cascade(s) over 100 m
// expect: [shadows] sun: PCF, map 2048, 3 cascade(s) over 100 m, stable
// expect: [shadows] sun: VSM, map 2048, 2 cascade(s) over 50 m, stable
// expect: [grading] setColorGrading: 38 params, 41 expected — ignored
// expect: [grading] .cube: 7 entries, 2^3 = 8 expected
// expect: [DEBUG] headroom 0 0
// expect: [ERROR] setSkyboxTexture: KTX1: truncated header (21 bytes)
// expect: [DEBUG] uv error setSceneBackground: uv is 6 floats [a b tx c d ty]
// expect: [DEBUG] auto exposure -1 3 NaN 0 0
// expect: [vuvozi-gl] createRenderTexture: PREFILTER is an HDR cube (flags 7) of a power-of-two edge 16..4096 - refused flags 5, edge 256
// expect: [vuvozi-gl] createRenderView: texture 4294967295 is not a render texture
// expect: [vuvozi-gl] createRenderView: texture 4294967295 is not a render texture
// expect-re: ^\[vuvozi-gl\] createRenderView: scene \d+ is an overlay - no render view$
// expect: [DEBUG] refused texture 4294967295 views 0 0 overlay 0
// expect: [DEBUG] render view ok true
// expect: [DEBUG] done
// expect: [DEBUG] warm missing
// expect: [warmScene] begin: scene 0, 0 renderables, 800x600
// expect-re: \[warmScene\] complete in \d+ ms \(status=ok\)
// expect: [DEBUG] warm done
// expect: [DEBUG] capture error captureImage: the scene's frame could not be read
// expect: [DEBUG] read null
// reject: capture ok
// reject: read short
// reject: [ERROR] createIblLight
// reject: [ERROR] setColorLut
// reject: re-issued
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

const a = v.createEntity(), b = v.createEntity(), c = v.createEntity(), p = v.createEntity();
v.createSunLight(a.id, 0, -1, 0, 100000, 0xffffff, 3, 0);  // eight arguments: one cascade
v.createSunLight(b.id, 0, -1, 0, 100000, 0xffffff, 1, 0, 3);
v.createSunLight(c.id, 0, -1, 0, 100000, 0xffffff, 2, 50, 2);
v.createPointLight(p.id, 500, 0x336699, 0, false);
v.setLightCone(p.id, 0.1, 0.2);
v.setLightColor(p.id, -1);
v.setLightIntensity(cam.id, 5);  // no light: nothing
v.setLightBakeArea(p.id, 2, 2);

v.setColorGrading(scene, new Float32Array(38));
v.setColorGrading(scene, new Float32Array([0, 0, 0, 0, 1, 1, 1.2]));  // 7: refused too (no line expected twice)
v.setColorLut(scene, local('grade.cube'));
v.setColorLut(scene, local('short.cube'));
v.setColorLut(scene, 123456);  // no bytes: nothing
v.setBloomOptions(scene, true, 0.1, true, 0, 20, 1, false, 0, 0);
v.setVignetteOptions(scene, true, 0.5, 0.5, 0.5, 0x000000ff);
v.setScreenSpaceReflections(scene, true, 0, 0, 0);
v.setDepthOfField(scene, true, 4, 8, 1);
v.setCameraExposure(scene, 8, 1 / 60, 200);
v.setAmbientOcclusionOptions(scene, true, 1, 0.3, 1, 2);
v.setFogOptions(scene, true, 0x808080, 1, 0.05, 0, 1, 1, 0, false);
console.log('headroom', v.getDisplayHeadroom(), v.getDisplayMaxHeadroom());

v.setDefaultIbl(scene, 30000);  // no environment here: nothing changes
v.setSkyboxTexture(scene, local('broken.ktx'));
v.setSkyboxFromEnvironment(scene);
v.setSkybox(scene, 0x203040);
v.setEnvironmentIntensity(scene, 20000);
try {
    v.setSceneBackground(scene, 0, new Float32Array(5));
} catch (e) {
    console.log('uv error', e.message);
}
v.setSceneBackground(scene, 0xffffffff, new Float32Array(6));
v.setAutoExposure(scene, true, 3, -1, 1.5, 0, 0.4, 1.2, 0.25, 0.4, 0.95);
v.setAutoExposureOffset(scene, NaN);
console.log('auto exposure', v.getAutoExposure(scene, 0) - 1, v.getAutoExposure(scene, 1) + 3,
            v.getAutoExposure(scene, 2), v.getAutoExposure(scene, 7), v.getAutoExposure(scene));
const badRt = v.createRenderTexture(256, 256, 5, 0);
// Refusals answer handles whose ids name nothing; two in a row each log their own line.
const refused = [0, 1].map(() => v.createRenderView(scene, badRt.id, cam.id, 255, 60, 0.1, 100, 0));
const rt = v.createRenderTexture(64, 32, 2, 0);
const overlay = v.createRenderView(v.createOverlayScene(scene), rt.id, cam.id, 255, 60, 0.1, 100, 0);
console.log('refused texture', badRt.id, 'views', refused[0].id, refused[1].id, 'overlay', overlay.id);
const rv = v.createRenderView(scene, rt.id, cam.id, 255, 60, 0.1, 100, 0);
v.setRenderViewOptions(rv.id, true, 2, 1);
v.setRenderViewProjection(rv.id, 75, 0.1, 50);
console.log('render view ok', rv.id > 0);
console.log('done');

v.warmRender(99, () => console.log('warm missing'));
v.warmRender(scene, () => console.log('warm done'));
v.captureImage(scene, () => console.log('capture ok'), (e) => console.log('capture error', e.message));
v.readRenderTexturePixels(0, 0, 0, 0, 16, 16, (px) => console.log('read', px));
v.readRenderTexturePixels(0, 0, 0, 0, 16, 16);  // six: nothing at all

