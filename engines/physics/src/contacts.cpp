// The world's pair algorithms (see contacts.h).
#include "contacts.h"

namespace phys {

// Fills the dispatcher's table of shape-type pairs, where a later registration for the same two
// types replaces an earlier one.
void useContactPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    useCapsulePairs(dispatcher, pairs);
    useCylinderPairs(dispatcher, pairs);
    useHullPairs(dispatcher, pairs);
    useBoxBoxPair(dispatcher, pairs);
    useSpherePair(dispatcher, pairs);
    useSphereMeshPairs(dispatcher);
    useFlatSidedMeshPairs(dispatcher, pairs);
}

}  // namespace phys
