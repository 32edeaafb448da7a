// Stand-in for material parameters: no material has any.
#include "../neighbours.h"

namespace gl {

bool materialFloatParameter(uint32_t, const char*, float*) { return false; }
void setMaterialFloatParameter(uint32_t instance, const char*, float) {
    traceNeighbour("setMaterialFloatParameter", instance);
}

}  // namespace gl
