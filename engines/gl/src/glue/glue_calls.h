#pragma once
// What glue/ answers the other folders: the animation glue (anim_*.cpp), skins of loaded models,
// audio, physics and ragdolls, particle systems.
#include <cstdint>
#include <vector>

namespace gl {

// Animation glue (anim_*.cpp).
void markJointDirty(uint32_t entity);
/// Entity teardown, in two steps around level of detail: dynamic bones and skins first, then
/// the entity's clip set and animators.
void onEntityDestroyedSkeleton(uint32_t entity);
void onEntityDestroyedAnimators(uint32_t entity);
bool isSkinJoint(uint32_t entity);
/// Forgets a model root's clip set, destroying the set when no other root shares it.
void releaseGlbClipSet(uint32_t root);
/// The first animator (in id order) that has the entity among its joints; 0 when none.
uint32_t animatorOwning(uint32_t entity);
/// The joint entities of an animator, in its joint order; null when it has no record.
const std::vector<uint32_t>* animatorJoints(uint32_t animator);
/// Hands the joints' current local transforms to the animator as a pose to blend from.
void seedAnimatorFromEntities(uint32_t animator, float blendTime);
/// Destroys the animators made for the entity, without restoring rest poses.
void forgetAnimatorsOf(uint32_t entity);
/// Engine teardown: forgets every model's clip set and animator and empties the animation engine.
void destroyAnimationResources();
void lateSolveAnimators();
/// Steps every dynamic-bone chain and writes its bones back.
void updateDynamicBones(float dt);
/// Destroys the chains whose owner or a bone is the entity, and the entity's colliders.
void onEntityDestroyedDynamicBones(uint32_t entity);
/// Empties the chain and collider records without calling the animation engine.
void destroyAllDynamicBones();
void flushSkinning();
/// Installs the script-side receiver of footsteps.
void setAnimatorStepFunc(void (*fn)(uint32_t animator, int32_t side, float x, float y, float z));

// Skins of loaded models (anim_skinning.cpp): binding a skin to one renderable of the model
// rooted at root, and recomputing the instance's bone matrices from its joints. Attaching needs
// the model's skin and the entity's renderable; detaching keeps the renderable's last bones.
void glbAttachSkin(uint32_t root, int32_t skin, uint32_t entity);
void glbDetachSkin(uint32_t root, int32_t skin, uint32_t entity);
void glbUpdateBoneMatrices(uint32_t root);

// Audio: the glue's frame update and the "sfx" time scale (audio.cpp).
void updateAudio(float dt);
void audioSetTimeScale(float scale);

// Physics (physics.cpp) and ragdolls (ragdolls.cpp).
/// One hit of a physics ray: position, normal, fraction of the ray (last).
struct RayHit {
    float values[7];
};
void physicsStep(float dt);
void physicsSyncForRender();
void ragdollSyncForRender(float dt);
/// Forgets every ragdoll's joint record (the physics world's ragdolls are gone already).
void forgetRagdollHosts();
/// The entity of the body hit by the ray within maxDistance (filling hit), or 0.
uint32_t physicsRaycast(const float origin[3], const float direction[3], float maxDistance, RayHit* hit);
/// Installs the script-side receiver of contact events.
void setPhysicsEventFunc(void (*fn)(uint32_t a, uint32_t b, int32_t kind));
void physicsInit();
void physicsShutdown();
void physicsRemoveBodiesOf(uint32_t entity);
/// One warning line per live vehicle whose chassis entity is among ids (destroyEntity of root):
/// the vehicle stays in the world until vehicleDestroy.
void vehiclesNoteDestroyed(uint32_t root, const std::vector<uint32_t>& ids);
/// The same for ragdolls with a part's joint entity or their model root among ids (ragdollDestroy).
void ragdollsNoteDestroyed(uint32_t root, const std::vector<uint32_t>& ids);
/// Forgets which vehicles told of unreadable input (the physics world's vehicles are gone already).
void forgetVehicleNotes();
/// A settings check of the physics (cphysVehicleSettingsCheck, cphysRagdollSettingsCheck).
using SettingsCheck = int (*)(const float* blob, uint32_t count, char* why, uint32_t whySize);
/// True when check takes the blob; otherwise one error line "<tag> <call>: settings record
/// refused: <reason>" under the name the script called.
bool settingsRecordTaken(SettingsCheck check, const char* tag, const char* call, const float* blob, uint32_t count);

// Particle systems (particle_systems.cpp).
void destroyParticleSystem(uint32_t entity);
bool particleIsEmpty(uint32_t entity);
void destroyAllParticleSystems();
/// Simulates and uploads the visible particle systems of the current scene (frame step).
void updateParticles(float dt);
/// Stores min(priority, 7); false when the entity has no particle system.
bool setParticleSystemPriority(uint32_t entity, uint8_t priority);
/// Re-applies shadow receiving of mesh particle systems after the sun-shadow type changed.
void particlesShadowTypeChanged();

}  // namespace gl
