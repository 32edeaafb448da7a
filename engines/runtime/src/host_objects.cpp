#include <runtime/host_objects.h>

// TODO(issue 5): the generated service objects.
void hostInstallGlobals(JSValueRef) {}
