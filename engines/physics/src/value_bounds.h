#pragma once
// Bounds on the numbers callers hand the world. Past each, Bullet's float arithmetic (inverse masses and inertias,
// squared lengths, the solver's products) overflows or loses the contact, and the first NaN
// spreads to every body its island touches. A number outside is refused with one line; none is
// clamped.
namespace phys {

// Largest magnitudes the calls take, far beyond any game and well inside what Bullet's float
// arithmetic holds (squared lengths, bounds, contact depths): coordinates and shape extents in
// metres, and a velocity given or made by one impulse, in m/s or rad/s.
constexpr float kMaxCoordinate = 1e6f;
constexpr float kMaxSpeedGiven = 1e6f;
// Heaviest dynamic body: Bullet's solver lets one of 1.5e7 kg fall through a static ground.
constexpr float kMaxDynamicMass = 1e7f;

// Shortest radius, half extent, cell or wheel size (1 mm): a ball of this radius still rests on a
// box ground (a 1e-18 m one falls through it), and with kMinDynamicMass its inverse inertia,
// 1 / (0.4 m r²) = 2.5e12, keeps the solver's products far inside a float.
constexpr float kMinLength = 1e-3f;
// Lightest dynamic body, chassis or ragdoll part (1 mg): its inverse mass (1e6) times the
// heaviest body's mass (kMaxDynamicMass) stays finite; at 1e-40 kg the inverse is infinite.
constexpr float kMinDynamicMass = 1e-6f;
// Strongest gravity (about 10 g): a box dropped 2.5 m onto a box ground then sinks 2 cm before
// contacts hold it; at 300 m/s² it sinks half its height, at 1,000 m/s² it falls through.
constexpr float kMaxGravity = 100.0f;
// Largest friction coefficient (real ones are below 2): the pair's √(μa · μb) and μ times the
// largest contact impulse (kMaxDynamicMass × kMaxSpeedGiven) stay finite.
constexpr float kMaxFriction = 1e3f;
// Largest vehicle downforce and drag at 30 m/s, in g: at the 500 m/s speed cap they grow
// (500 / 30)² = 278-fold to 27,800 m/s², whose change in one step (463 m/s) stays inside the cap.
constexpr float kMaxAeroG = 10.0f;

/// Whether v is finite and within [lo, hi].
inline bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace phys
