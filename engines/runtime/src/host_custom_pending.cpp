// Hand-written rows whose methods have not landed yet. Each installer here installs nothing; the
// module that brings the real methods removes its installer from this file.
#include <runtime/host_objects.h>

void host_media_custom(JSValueRef) {}
