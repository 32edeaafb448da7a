#include "standins.h"

// No tween bridge yet: nothing plays, so nothing stops.
void tweenSubtreeDetached(void*) {}
