/*
 * Derives element sizes from accessor and component types, and builds and combines column-major
 * 4x4 node matrices. The sizes here must agree with the component offsets used when elements are
 * read, because both account for matrix column padding.
 */
#include <cmath>

#include "internal.h"

namespace gltf {

uint32_t componentCount(AccessorType type) {
    switch (type) {
        case AccessorType::Scalar: return 1;
        case AccessorType::Vec2: return 2;
        case AccessorType::Vec3: return 3;
        case AccessorType::Vec4: return 4;
        case AccessorType::Mat2: return 4;
        case AccessorType::Mat3: return 9;
        case AccessorType::Mat4: return 16;
    }
    return 1;
}

uint32_t componentSize(ComponentType type) {
    switch (type) {
        case ComponentType::Byte:
        case ComponentType::UnsignedByte: return 1;
        case ComponentType::Short:
        case ComponentType::UnsignedShort: return 2;
        case ComponentType::UnsignedInt:
        case ComponentType::Float: return 4;
    }
    return 4;
}

uint32_t elementSize(AccessorType type, ComponentType component) {
    const uint32_t size = componentSize(component);
    // Matrix columns start on 4-byte boundaries.
    if (type == AccessorType::Mat2 && size == 1) return 8;
    // Each 3-byte column takes 4 bytes, so three columns take 12; with 2-byte components each
    // 6-byte column takes 8, giving 24.
    if (type == AccessorType::Mat3 && size == 1) return 12;
    if (type == AccessorType::Mat3 && size == 2) return 24;
    return componentCount(type) * size;
}

// Element (row, c) is stored at c * 4 + row. The product applies b first and then a, so a parent's
// matrix belongs on the left.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            r[c * 4 + row] = a[0 * 4 + row] * b[c * 4 + 0] + a[1 * 4 + row] * b[c * 4 + 1] +
                             a[2 * 4 + row] * b[c * 4 + 2] + a[3 * 4 + row] * b[c * 4 + 3];
        }
    }
    return r;
}

Mat4 localMatrix(const Node& node) {
    // An explicit matrix takes precedence, and translation, rotation and scale are then ignored.
    if (node.hasMatrix) return node.matrix;
    const float x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                w = node.rotation[3];
    const float sx = node.scale[0], sy = node.scale[1], sz = node.scale[2];
    Mat4 m;
    // Builds translation * rotation * scale, so each rotation column is multiplied by its own axis
    // scale. The quaternion is not normalised here and must have unit length.
    m[0] = (1 - 2 * y * y - 2 * z * z) * sx;
    m[1] = (2 * x * y + 2 * z * w) * sx;
    m[2] = (2 * x * z - 2 * y * w) * sx;
    m[3] = 0;
    m[4] = (2 * x * y - 2 * z * w) * sy;
    m[5] = (1 - 2 * x * x - 2 * z * z) * sy;
    m[6] = (2 * y * z + 2 * x * w) * sy;
    m[7] = 0;
    m[8] = (2 * x * z + 2 * y * w) * sz;
    m[9] = (2 * y * z - 2 * x * w) * sz;
    m[10] = (1 - 2 * x * x - 2 * y * y) * sz;
    m[11] = 0;
    m[12] = node.translation[0];
    m[13] = node.translation[1];
    m[14] = node.translation[2];
    m[15] = 1;
    return m;
}

}  // namespace gltf
