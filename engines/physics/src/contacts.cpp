// The world's pair algorithms (see contacts.h).
#include "contacts.h"

namespace phys {

void useContactPairs(btCollisionDispatcher& dispatcher) {
    useCapsulePairs(dispatcher);
    useBoxBoxPair(dispatcher);
    useSphereMeshPairs(dispatcher);
    useFlatSidedMeshPairs(dispatcher);
}

}  // namespace phys
