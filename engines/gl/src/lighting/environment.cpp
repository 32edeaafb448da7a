// Environment light, skyboxes and the background quad of a scene. KTX1 cubemaps become texture
// records; the "sh" coefficients are kept only when the file has them.
#include <gl/clights.h>
#include <gl/cmesh.h>
#include <gl/crender.h>
#include <gl/cscene.h>

#include <core/log.h>

#include <string>

#include "ktx1.h"
#include "lighting.h"
#include "module.h"
#include "assets_calls.h"

namespace gl {
namespace {

/// A cubemap texture record from a KTX1 file; kNone (with one line naming fn) when it is not one.
uint32_t cubemapFromKtx(const char* fn, const uint8_t* bytes, size_t length, std::array<float, 27>* sh,
                        bool* hasSh) {
    ktx1::Image img;
    std::string error;
    if (!bytes || !ktx1::read(bytes, length, img, error)) {
        pkgLogf(3, "%s: KTX1: %s", fn, bytes ? error.c_str() : "no bytes");
        return gfx::kNone;
    }
    if (!img.isCubemap()) {
        pkgLogf(3, "%s: KTX1: not a cubemap (%u face(s))", fn, img.faces);
        return gfx::kNone;
    }
    // sh and hasSh go together: a caller that passes sh must also pass hasSh, which is written
    // here without a check of its own.
    if (sh) *hasSh = ktx1::sphericalHarmonics(img, *sh);
    gfx::TextureRecord t;
    t.width = img.width;
    t.height = img.height;
    t.levels = static_cast<uint32_t>(img.levels.size());
    t.format = img.glInternalFormat;
    // setEnvironmentTexture accepts a record as a cubemap only when its sampler is 2.
    t.sampler = 2;
    // The engine is dereferenced unchecked, so callers must have established that it exists before
    // coming here.
    return module().engine->textures.add(t);
}

void destroyTextureRecord(uint32_t id) {
    if (id != gfx::kNone && module().engine) module().engine->textures.remove(id);
}

/// A guarded scene: engine present and the id names a scene (silently otherwise).
gfx::SceneStruct* guarded(uint32_t id) { return module().engine ? findScene(id) : nullptr; }

// The texture argument is the record the skybox is to own. Passing kNone means it merely borrows
// its cubemap, or shows a plain colour, and a later replacement then has nothing to free.
void replaceSkybox(gfx::SceneStruct& s, const gfx::Skybox& skybox, uint32_t texture) {
    const uint32_t oldTexture = s.skyboxTexture;
    s.skybox = skybox;
    s.skyboxTexture = texture;
    // While the background quad is shown, the new sky is only stored; setSceneBackground turns it
    // on when the quad is removed.
    if (!s.backgroundShown) s.hasSkybox = true;
    if (oldTexture != texture) destroyTextureRecord(oldTexture);
}

}  // namespace

float photometricExposure(float aperture, float shutterSpeed, float sensitivity) {
    // The first cast makes the whole chain run in double. Aperture 16, shutter 0.008 and
    // sensitivity 100 give 256 / 0.008 x 100 / 100 = 32000, and so an exposure of 1 / 38400, about
    // 0.000026.
    const double ev = double(aperture) * aperture / shutterSpeed * 100.0 / sensitivity;
    return float(1.0 / (1.2 * ev));
}

float sceneCameraExposure(const gfx::SceneStruct& s) {
    const gfx::Engine* e = module().engine.get();
    if (e && s.camera) {
        const auto it = e->cameras.find(s.camera);
        if (it != e->cameras.end())
            return photometricExposure(it->second.aperture, it->second.shutterSpeed, it->second.sensitivity);
    }
    return photometricExposure(16.0f, 0.008f, 100.0f);
}

void applyEnvironmentTextureLight(gfx::SceneStruct& s) {
    gfx::Engine* e = module().engine.get();
    if (!e || !s.hasScene || s.environmentTexture == gfx::kNone || !e->textures.get(s.environmentTexture)) return;
    const float exposure = sceneCameraExposure(s);
    // Written as a negation so that NaN is turned away along with zero and negative values, before
    // the division below.
    if (!(exposure > 0.0f)) return;
    gfx::IndirectLight light;
    light.reflections = s.environmentTexture;
    // The reciprocal offsets the camera exposure: 1 / 38400 gives 38400. The value is therefore
    // tied to the camera settings, and this method has to run again when they change.
    light.intensity = 1.0f / exposure;
    // The light is rebuilt from scratch, so a rotation set earlier must be carried over.
    if (s.indirectLight) light.rotation = s.indirectLight->rotation;
    const auto prefiltered = module().hooks.isPrefilteredTexture;
    if (s.hasSphericalHarmonics && !(prefiltered && prefiltered(s.environmentTexture))) {
        light.hasIrradiance = true;
        // Multiplied by the intensity of 1 / exposure, this leaves coefficient x
        // environmentIntensity: the exposure cancels out.
        for (size_t i = 0; i < 27; ++i) light.irradiance[i] = s.sphericalHarmonics[i] * exposure * s.environmentIntensity;
    }
    s.indirectLight = light;
}

}  // namespace gl

using namespace gl;

void createIblLight(uint32_t scene, const uint8_t* ktx, size_t length, float intensity) {
    if (!engineOr("createIblLight")) return;
    gfx::SceneStruct* s = sceneOr("createIblLight", scene);
    if (!s) return;
    std::array<float, 27> sh{};
    bool hasSh = false;
    const uint32_t texture = cubemapFromKtx("createIblLight", ktx, length, &sh, &hasSh);
    // The scene is still untouched here, so a bad file leaves its current light in place.
    if (texture == gfx::kNone) return;
    s->sphericalHarmonics = sh;
    s->hasSphericalHarmonics = hasSh;
    gfx::IndirectLight light;
    light.reflections = texture;
    light.hasIrradiance = hasSh;
    light.irradiance = sh;
    light.intensity = intensity;
    s->indirectLight = light;
    // The replaced cubemap goes, unless the skybox still shows it: then the skybox owns it.
    const uint32_t old = s->environmentCubemap;
    if (old != gfx::kNone) {
        if (!s->skybox.isColour && s->skybox.environment == old && s->skyboxTexture == gfx::kNone) {
            // Ownership moves to the skybox, so replaceSkybox frees the cubemap once another sky
            // takes over.
            s->skyboxTexture = old;
        } else if (s->skyboxTexture != old && s->environmentTexture != old) {
            destroyTextureRecord(old);
        }
    }
    s->environmentCubemap = texture;
    // Cleared only after the ownership checks above have read it. From here on,
    // setEnvironmentIntensity writes straight to the light's intensity.
    s->environmentTexture = gfx::kNone;
    s->environmentIntensity = intensity;
}

void setEnvironmentTexture(uint32_t scene, uint32_t texture) {
    gfx::SceneStruct* s = guarded(scene);
    if (!s) return;
    const gfx::TextureRecord* t = module().engine->textures.get(texture);
    if (!t || t->sampler != 2) {
        pkgPrintf("[vuvozi-gl] setEnvironmentTexture: texture %u is not a cubemap - ignored\n", texture);
        return;
    }
    s->environmentTexture = texture;
    applyEnvironmentTextureLight(*s);
}

void setEnvironmentIntensity(uint32_t scene, float intensity) {
    gfx::SceneStruct* s = guarded(scene);
    if (!s) return;
    s->environmentIntensity = intensity;
    if (s->environmentTexture != gfx::kNone) {
        // With a texture light the intensity is baked into the irradiance coefficients, so the
        // light has to be rebuilt rather than given a new number.
        applyEnvironmentTextureLight(*s);
    } else if (s->indirectLight) {
        s->indirectLight->intensity = intensity;
    }
}

void setSkyboxFromEnvironment(uint32_t scene) {
    gfx::SceneStruct* s = guarded(scene);
    if (!s || s->environmentCubemap == gfx::kNone) return;
    // The cubemap still belongs to the environment light, hence kNone as the owned texture.
    replaceSkybox(*s, gfx::Skybox{false, {0, 0, 0, 1}, s->environmentCubemap}, gfx::kNone);
}

void setSkybox(uint32_t scene, uint32_t color) {
    gfx::SceneStruct* s = guarded(scene);
    if (!s) return;
    gfx::Skybox b;
    // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7; higher bits are ignored and
    // alpha is 1. 0xFF8000 becomes (1, 0.502, 0).
    b.colour = {float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                float(color & 0xFF) / 255.0f, 1.0f};
    replaceSkybox(*s, b, gfx::kNone);
}

void setSkyboxTexture(uint32_t scene, const uint8_t* ktx, size_t length) {
    gfx::SceneStruct* s = guarded(scene);
    if (!s) return;
    const uint32_t texture = cubemapFromKtx("setSkyboxTexture", ktx, length, nullptr, nullptr);
    if (texture == gfx::kNone) return;
    // The record was made for this sky alone, so it is passed both as the cubemap shown and as the
    // one owned.
    replaceSkybox(*s, gfx::Skybox{false, {0, 0, 0, 1}, texture}, texture);
}

void setSceneBackground(uint32_t scene, uint32_t texture, const float* uvRows) {
    gfx::SceneStruct* s = guarded(scene);
    if (!s) return;
    Module& m = module();
    if (!m.engine->textures.get(texture) || !uvRows) {
        // Hiding only takes the quad out of the scene; its entity and material instance stay
        // recorded for the next call. Without a shown background, hasSkybox is left alone.
        if (s->backgroundShown) {
            s->entities.erase(s->backgroundEntity);
            s->backgroundShown = false;
            s->hasSkybox = true;
        }
        return;
    }
    if (s->backgroundEntity == 0) {
        // Made before the entity, so a failure leaves no half-built quad behind and the next call
        // tries again, though the message is printed once.
        const uint32_t instance = createBackgroundMaterialInstance();
        if (instance == gfx::kNone) {
            if (!module().once.noBackground) {
                module().once.noBackground = true;
                pkgPrintf("[vuvozi-gl] setSceneBackground: no \"background\" material is registered (the runtime "
                          "registers it from the materials archive)\n");
            }
            return;
        }
        const uint32_t entity = createEntity();
        static const float positions[] = {-1, -1, 1, -1, 1, 1, 1, -1, 1, 1, 1, 1};
        static const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        // v runs downwards: the bottom vertices (y = -1) have v = 1 and the top ones v = 0.
        static const float uvs[] = {0, 1, 0, 0, 1, 1, 1, 0};
        static const uint16_t indices[] = {0, 2, 1, 1, 2, 3};
        createMesh(entity, instance, positions, normals, indices, uvs, 4, 6, 0);
        auto it = m.engine->renderables.find(entity);
        if (it != m.engine->renderables.end()) {
            it->second.culling = false;
            it->second.priority = 0;
            it->second.castShadows = false;
            it->second.receiveShadows = false;
        }
        s->backgroundEntity = entity;
        s->backgroundMaterialInstance = instance;
    }
    // Runs on every successful call, so a background already on show can change its texture or UV
    // rows without being inserted again.
    setBackgroundParameters(s->backgroundMaterialInstance, texture, uvRows);
    if (!s->backgroundShown) {
        s->entities.insert(s->backgroundEntity);
        s->hasSkybox = false;
        s->backgroundShown = true;
    }
}
