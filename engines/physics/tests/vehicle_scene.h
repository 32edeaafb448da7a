#pragma once
// A four-wheel car for the vehicle tests and benchmarks: its settings blob and its chassis.
#include <physics/cphys.h>

#include <vector>

namespace phys_test {

struct CarOptions {
    float mass = 1200;
    float antiRoll = 0;        // anti-roll stiffness ratio; 0 makes no bars
    float frontSteerDeg = 30;  // front wheels' maximum steering angle
    float frontDrive = 0, rearDrive = 1;
    float suspensionMax = 0.3f;
    float frequency = 1.5f, damping = 0.5f;
    bool steerSim = false;
};

constexpr float kCarHalfWidth = 0.9f, kCarHalfHeight = 0.3f, kCarHalfLength = 2.2f;
constexpr float kWheelX = 0.8f, kWheelY = -0.1f, kWheelZ = 1.4f, kWheelRadius = 0.35f, kWheelWidth = 0.22f;

/// The blob's 34 header floats, then per wheel 15 floats (front left, front right, rear left,
/// rear right; axles 0 and 1) and no curves.
inline std::vector<float> carBlob(const CarOptions& o = {}) {
    std::vector<float> b(34, 0.0f);
    b[0] = 15;
    b[1] = o.mass;
    b[3] = -0.3f;  // centre of mass lowered
    b[4] = 500;
    b[5] = 6000;
    b[6] = 1000;
    b[8] = -1;  // keep the engine damping
    b[10] = 1.4f;
    b[11] = o.antiRoll;
    b[15] = o.steerSim ? 1.0f : 0.0f;
    if (o.steerSim) {
        b[16] = 0.05f;  // inertia
        b[17] = 0.5f;   // damping
        b[22] = 400;    // maximum torque
        b[23] = 800;    // stiffness per radian
        b[26] = 5;      // end-stop zone, degrees
        b[27] = 200;
        b[28] = 5;
    }
    b[32] = 4;
    b[33] = 0;
    for (int i = 0; i < 4; ++i) {
        const bool front = i < 2, left = i % 2 == 0;
        const float w[15] = {left ? -kWheelX : kWheelX, kWheelY, front ? -kWheelZ : kWheelZ,
                             kWheelRadius, kWheelWidth, front ? o.frontSteerDeg : 0.0f,
                             front ? o.frontDrive : o.rearDrive, front ? 0.0f : 1.0f, o.suspensionMax,
                             o.frequency, o.damping, 1.0f, 0.5f, 0, 0};
        b.insert(b.end(), w, w + 15);
    }
    return b;
}

/// The chassis box shape.
inline uint32_t carChassis() { return cphysShapeBox(kCarHalfWidth, kCarHalfHeight, kCarHalfLength); }

}  // namespace phys_test
