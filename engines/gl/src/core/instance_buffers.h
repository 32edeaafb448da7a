#pragma once
// Instance buffers of the scene model: per-instance transforms and reserved slot vectors.
#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

namespace gl {

/// A buffer of count instances with identity transforms; 0 (one error line) when count is 0
/// or there is no engine.
uint32_t createInstanceBuffer(uint32_t count);
/// Copies count transforms to instances offset..offset+count-1; false when that passes the end.
bool setInstanceTransforms(uint32_t buffer, const glm::mat4* transforms, size_t count, size_t offset);
/// Copies six vectors per instance for count instances from offset; room for six vectors per
/// instance of the buffer is made on first use. False (one error line) past the buffer's end.
bool setReservedSlots(uint32_t buffer, const glm::vec4* data, size_t count, size_t offset);
void destroyInstanceBuffer(uint32_t buffer);

}  // namespace gl
