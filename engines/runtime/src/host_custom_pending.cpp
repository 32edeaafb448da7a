// Hand-written rows whose methods have not landed yet. Each installer here installs nothing; the
// module that brings the real methods removes its installer from this file.
#include <runtime/host_objects.h>

void host_app_custom(JSValueRef) {}
void host_socket_custom(JSValueRef) {}
void host_service_custom(JSValueRef) {}
void host_media_custom(JSValueRef) {}
