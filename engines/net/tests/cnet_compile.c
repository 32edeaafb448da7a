/* The flat interface compiles as C on its own. */
#include <net/cnet.h>

int cnetCompilesAsC(void) {
    cnetRecord record = {0};
    return record.kind + (int)sizeof(cnetInfo) + cnetMode();
}
