// The public header compiles alone.
#include <gltf/gltf.h>
