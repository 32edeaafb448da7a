// The scenes' own judges (see judges.h), beside the invariants every scene is held to (proving.cpp).
#include "judges.h"

#include <algorithm>
#include <cmath>

#include "scene_kit.h"

namespace proving {

namespace {

float horizontal(const btVector3& a, const btVector3& b) { return std::hypot(a.x() - b.x(), a.z() - b.z()); }

btVector3 downRamp(float deg) { return -quatRotate(btQuaternion(btVector3(0, 0, 1), deg * kDeg), btVector3(1, 0, 0)); }

/// The facets of a bowl uvBowl made: each triangle's normal toward the bowl's centre, and which
/// triangle the line from the centre through a point meets.
class UvFacets {
public:
    UvFacets(const ShapeDef& mesh, float R, int rings, int segments) : mMesh(mesh), mCentre(0, R, 0), mRings(rings), mSegments(segments) {
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const btVector3 a = corner(t, 0), n = (corner(t, 1) - a).cross(corner(t, 2) - a).normalized();
            mNormals.push_back(n.dot(mCentre - a) < 0 ? -n : n);
        }
    }
    int under(const btVector3& p) const {
        const btVector3 d = (p - mCentre).normalized();
        const float polar = std::acos(std::clamp(-d.y(), -1.0f, 1.0f));
        float around = std::atan2(d.z(), d.x());
        if (around < 0) around += 2 * kPi;
        const int i = std::clamp(int(polar / (0.5f * kPi / float(mRings))), 0, mRings - 1);
        const int j = std::clamp(int(around / (2 * kPi / float(mSegments))), 0, mSegments - 1);
        if (i == 0) return j;
        const int first = mSegments + 2 * ((i - 1) * mSegments + j);
        return meets(first, p) ? first : first + 1;
    }
    const btVector3& normal(int triangle) const { return mNormals[size_t(triangle)]; }

private:
    btVector3 corner(size_t t, int k) const {
        const uint32_t i = mMesh.indices[t + size_t(k)];
        return btVector3(mMesh.points[3 * i], mMesh.points[3 * i + 1], mMesh.points[3 * i + 2]);
    }
    // Whether the line from the centre through p crosses the triangle inside it.
    bool meets(int triangle, const btVector3& p) const {
        const size_t t = 3 * size_t(triangle);
        const btVector3 a = corner(t, 0), b = corner(t, 1), c = corner(t, 2), d = p - mCentre, &n = normal(triangle);
        const btVector3 x = mCentre + d * (n.dot(a - mCentre) / n.dot(d));
        const btVector3 e = (b - a).cross(x - a), f = (c - b).cross(x - b), g = (a - c).cross(x - c);
        return e.dot(f) >= 0 && f.dot(g) >= 0;
    }
    const ShapeDef& mMesh;
    btVector3 mCentre;
    int mRings, mSegments;
    std::vector<btVector3> mNormals;
};

}  // namespace

double dampedSpeed(double a, int steps, double u0) {
    double u = u0;
    for (int i = 0; i < steps; ++i) u = (u + a * kDt) * (1 - kDamping * kDt);
    return u;
}

// A pendulum of length R - r with 7/5 of its mass's inertia.
double rollingPeriod(double R, double r) { return 2 * kPi * std::sqrt(7 * (R - r) / (5 * kGravity)); }

void expect(Checks& c, bool ok, double score, const std::string& figure) { c.add("closed", ok, score, figure); }

void closeTo(Checks& c, const std::string& what, double measured, double expected) {
    const double off = std::fabs(measured - expected) / std::max(std::fabs(expected), 1e-9);
    c.add("closed", off <= 0.02, off,
          what + format(" %.4g, closed form %.4g (%+.1f %%)", measured, expected, 100 * (measured - expected) / std::max(std::fabs(expected), 1e-9)));
}

Judge stands(float drift) {
    return [drift](const Run& run, Checks& c) {
        const int top = run.build.probes.back();
        const float moved = (run.last(top).position - run.at(0, top).position).length();
        expect(c, moved <= drift, moved, format("the top moved %.1f mm (at most %.0f mm)", moved * 1000, drift * 1000));
    };
}

Judge nothingSlid(float drift, const std::string& what) {
    return [=](const Run& run, Checks& c) {
        float worst = 0;
        for (const int p : run.build.probes) worst = std::max(worst, float((run.last(p).position - run.at(0, p).position).length()));
        expect(c, worst <= drift, worst, what + format(" moved at most %.1f mm (%.0f mm)", worst * 1000, drift * 1000));
    };
}

Judge staysPut(float drift) {
    return [drift](const Run& run, Checks& c) {
        const int p = run.build.probes[0];
        const float moved = (run.last(p).position - run.at(0, p).position).length();
        expect(c, moved < drift, moved, format("the box moved %.1f mm", moved * 1000));
    };
}

Judge neverFaster(float limit) {
    return [limit](const Run& run, Checks& c) {
        float fastest = 0;
        for (int k = 0; k <= run.steps(); ++k) fastest = std::max(fastest, float(run.at(k, run.build.probes[0]).velocity.length()));
        expect(c, fastest < limit, fastest, format("fastest %.3f m/s (held by friction: 0)", fastest));
    };
}

Judge fallsBelow(int probe, float y, const std::string& what) {
    return [=](const Run& run, Checks& c) {
        const float end = run.last(run.build.probes[size_t(probe)]).position.y();
        expect(c, end < y, end, what + format(" ends at %.3f m (fallen: %.3f m)", end, run.build.value));
    };
}

Judge slidesAt(float deg, float mu) {
    return [=](const Run& run, Checks& c) {
        const float a = kGravity * (std::sin(deg * kDeg) - mu * std::cos(deg * kDeg));
        closeTo(c, "speed down the ramp", run.last(run.build.probes[0]).velocity.dot(downRamp(deg)), dampedSpeed(a, run.steps()));
    };
}

Judge keepsSliding(float deg, float mu) {
    return [=](const Run& run, Checks& c) {
        const float a = kGravity * (std::sin(deg * kDeg) - mu * std::cos(deg * kDeg));
        const double want = dampedSpeed(a, run.steps());
        const BodyState& end = run.last(run.build.probes[0]);
        const float v = end.velocity.length();
        expect(c, v >= 0.5 * want && !end.asleep, v, format("keeps sliding: %.3f m/s at the end, closed form %.3f m/s", v, want));
    };
}

Judge rollsAt(float deg) {
    return [deg](const Run& run, Checks& c) {
        closeTo(c, "speed down the ramp", run.last(run.build.probes[0]).velocity.dot(downRamp(deg)),
                dampedSpeed(5.0 / 7.0 * kGravity * std::sin(deg * kDeg), run.steps()));
    };
}

// Friction turns the slide into rolling at 5/7 of the speed within a step; from there both the
// speed and the spin keep 1 - 0.05 dt a step.
Judge rollsOn(double u0) {
    return [u0](const Run& run, Checks& c) {
        closeTo(c, format("speed after %.3g s", run.steps() * kDt), run.last(run.build.probes[0]).velocity.length(),
                dampedSpeed(0, run.steps() - 1, u0 * 5 / 7));
    };
}

Judge fallsFreely() {
    return [](const Run& run, Checks& c) {
        closeTo(c, "falling speed", -run.last(run.build.probes[0]).velocity.y(), dampedSpeed(kGravity, run.steps()));
    };
}

// Wherever the ball sleeps, it sleeps within 20 mm of the bottom, where its swing stops. In a UV
// bowl, from its release to the bottom and from each pass through the bottom to the next over ten
// swings, a far release loses what the damping and the bowl's creases take within 2 % of its
// energy: the damping 1 - (1 - d dt)^2 of its kinetic energy each step; at each crease, which
// turns its path by the angle between the facets along it, a rolling ball keeps its angular
// momentum about the new contact point and loses 5/7 of that angle squared of its kinetic energy,
// as on any rigid polyhedron. What the balance leaves out is the step's own loss: each step of
// 1/60 s turns the path by v dt / (R - r) and the contact takes 5/7 of that angle squared (on a
// perfect sphere, 1 % over ten of these swings). A coarse bowl is left out: a swing inside the few
// facets around its bottom is a cone's, not a sphere's.
Judge swingsToBottom(float R, std::function<ShapeDef()> make, int rings, int segments) {
    return [=](const Run& run, Checks& c) {
        const int ball_ = run.build.probes[0];
        const auto out = [&](int k) { return horizontal(run.at(k, ball_).position, btVector3(0, 0, 0)); };
        float worst = 0;
        for (int k = 0; k <= run.steps(); ++k) {
            if (run.at(k, ball_).asleep) worst = std::max(worst, out(k));
        }
        expect(c, worst <= kSwingStop, worst, format("asleep at most %.1f mm from the bottom (20 mm)", worst * 1000));
        if (rings <= 0 || run.build.value < 0.1f * R) return;
        // Per kilogram, from the ball's centre at the bottom: a solid ball's spin holds 0.4 r^2 w^2 / 2.
        const auto energyAt = [&](int k) {
            const BodyState& st = run.at(k, ball_);
            return kGravity * (double(st.position.y()) - 0.5) + 0.5 * double(st.velocity.length2()) + 0.05 * double(st.spin.length2());
        };
        const int swings = int(10 * rollingPeriod(R, 0.5) / kDt);
        const ShapeDef mesh = make();
        const UvFacets facets(mesh, R, rings, segments);
        const double kept = std::pow(1.0 - double(kDamping) * kDt, 2);
        int facet = facets.under(run.at(0, ball_).position), from = 0;
        double damped = 0, creases = 0, off = 0, extraAt = 0;
        float at = 0;
        for (int k = 1; k < std::min(swings, run.steps()); ++k) {
            const BodyState& before = run.at(k - 1, ball_);
            const double kinetic = 0.5 * double(before.velocity.length2()) + 0.05 * double(before.spin.length2());
            damped += (1 - kept) * kinetic;
            const int now = facets.under(run.at(k, ball_).position);
            if (now != facet && before.velocity.length2() > 0) {
                const double turn = before.velocity.normalized().dot(facets.normal(now) - facets.normal(facet));
                creases += 5.0 / 7.0 * turn * turn * kinetic;
            }
            facet = now;
            if (run.at(k, ball_).asleep || !(out(k) < out(k - 1) && out(k) <= out(k + 1))) continue;
            const double e = energyAt(from), extra = (e - energyAt(k) - damped - creases) / e;
            if (std::fabs(extra) > off) off = std::fabs(extra), extraAt = extra, at = float(k) * kDt;
            from = k;
            damped = creases = 0;
        }
        c.add("energy", off <= 0.02, off,
              format("released %.2f m out, the swing to the bottom at %.1f s lost %.4f of its energy beyond what the damping and "
                     "the creases take (within 2 %%)", run.build.value, at, extraAt));
    };
}

Judge carried() {
    return [](const Run& run, Checks& c) {
        const int plate = run.build.probes[0], crate = run.build.probes[1];
        const int from = 120;  // a second after the platform set off
        const float with = run.last(crate).position.x() - run.at(from, crate).position.x();
        const float moved = run.last(plate).position.x() - run.at(from, plate).position.x();
        expect(c, std::fabs(with - moved) <= 0.02f * moved, std::fabs(with - moved),
               format("the crate moved %.3f m while the platform moved %.3f m", with, moved));
    };
}

Judge hipsStill() {
    return [](const Run& run, Checks& c) {
        const int hips = run.build.probes.empty() ? -1 : run.build.probes[0];
        if (hips < 0) return;
        const int from = int(std::lround(6 / kDt));
        const float moved = (run.last(hips).position - run.at(from, hips).position).length();
        expect(c, moved <= kSwingStop, moved, format("the hips moved %.1f mm after 6 s (20 mm)", moved * 1000));
    };
}

Judge cratesAboveGround(float half) {
    return [half](const Run& run, Checks& c) {
        constexpr float kDeep = 0.03f;  // the depth invariant's bound, here at every step
        float lowest = 1;
        for (int k = 0; k <= run.steps(); ++k) {
            for (const int crate : run.build.probes) {
                const BodyState& st = run.at(k, crate);
                for (int i = 0; i < 8; ++i) {
                    const btVector3 corner(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half);
                    lowest = std::min(lowest, float((st.position + quatRotate(st.rotation, corner)).y()));
                }
            }
        }
        expect(c, lowest >= -kDeep, -lowest, format("the crates at most %.1f mm into the ground (%.0f mm)", -lowest * 1000, kDeep * 1000));
    };
}

Judge endsBelow(float y, const std::string& what) {
    return [=](const Run& run, Checks& c) {
        const float end = run.last(run.build.probes[0]).position.y();
        expect(c, end < y, end, what + format(" ends at %.2f m", end));
    };
}

}  // namespace proving
