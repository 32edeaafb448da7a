// Stand-ins for transitions and virtual lists; their own modules replace these bodies in place.
#include <uicore/standins.h>

namespace uicore {

namespace transition {
bool hand_off(Ctx&, Handle, uint16_t, bool) { return false; }
}

}  // namespace uicore
