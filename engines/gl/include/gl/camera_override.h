#pragma once
// The camera override of the current 3D scene, set from outside the application (automation and
// the VUVOZI_CAMERA / VUVOZI_VIEW overrides). Main thread only.

/// Stores the override: eye and target in world units, vertical field of view in degrees (used when
/// above 0). Each rendered frame a set override points the current scene's camera.
void setCameraOverride(bool on, float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ,
                       float fovDeg);

/// Writes the world-space box around the current scene's renderables (min x, y, z, max x, y, z);
/// false when no scene is open or it has nothing to bound.
bool getCurrentSceneBounds(float bounds[6]);
