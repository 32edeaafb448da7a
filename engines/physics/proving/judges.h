#pragma once
// What a scene must do beyond the invariants every scene is held to: closed forms and expectations
// judged from a run's trace, each kept as the scene's "closed" check (the bowl's energy as its own).
#include <functional>
#include <string>

#include "proving.h"

namespace proving {

using Judge = std::function<void(const Run&, Checks&)>;

/// u after `steps` steps from u0 under acceleration a as the worlds step it: gravity, then the
/// damping of both velocity and the contact's push, then the contact's friction.
double dampedSpeed(double a, int steps, double u0 = 0);
/// The period of a ball of radius r rolling in a spherical bowl of radius R (small swings).
double rollingPeriod(double R, double r);

/// A scene's own expectation.
void expect(Checks& c, bool ok, double score, const std::string& figure);
/// A closed form: measured within 2 % of expected.
void closeTo(Checks& c, const std::string& what, double measured, double expected);

/// The top of a stack (the last probe) ends within `drift` of where it was placed.
Judge stands(float drift);
/// Every probe ends within `drift` of where it was placed.
Judge nothingSlid(float drift, const std::string& what);
/// The first probe ends within `drift` of where it was placed.
Judge staysPut(float drift);
/// The first probe is never faster than `limit`.
Judge neverFaster(float limit);
/// Probe `probe` ends below height `y` (fallen), the scene's value the height it falls to.
Judge fallsBelow(int probe, float y, const std::string& what);
/// The first probe slides down a ramp of `deg` and friction `mu` at g (sin - mu cos) with damping.
Judge slidesAt(float deg, float mu);
/// The first probe, just past its friction angle `deg`, keeps sliding (at least half the closed form).
Judge keepsSliding(float deg, float mu);
/// The first probe, a ball, rolls down a ramp of `deg` at 5/7 g sin with damping.
Judge rollsAt(float deg);
/// The first probe, a ball set sliding at u0, rolls at 5/7 u0 from its first step on, damped.
Judge rollsOn(double u0);
/// The first probe falls freely, damped.
Judge fallsFreely();
/// A ball (the first probe) released in a bowl of radius R sleeps within 20 mm of its bottom; in a
/// UV bowl of `rings` and `segments` (mesh), a far release's energy balances swing by swing.
Judge swingsToBottom(float R, std::function<ShapeDef()> mesh, int rings, int segments);
/// The second probe, on the first (a kinematic platform), moves with it from a second after it set off.
Judge carried();
/// The first probe (a ragdoll's hips) moves at most 20 mm after 6 s.
Judge hipsStill();
/// The probes, crates of half size `half` under a heavy body, stay within 3 cm of the ground's top
/// at every step.
Judge cratesAboveGround(float half);
/// The first probe (a chassis) ends below `y`.
Judge endsBelow(float y, const std::string& what);

}  // namespace proving
