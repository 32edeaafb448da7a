#pragma once
// The host's own service tables: application state, device facts, input queries, the 3D scene
// hooks and a UI table that shows nothing. They live for the process; fill puts them into the
// record after host_services::fill and before setHostServices. Main thread only.
#include <runtime/nu_value.h>
#include <vuvozi/host.gen.h>

#include <cstddef>
#include <cstdint>
#include <string>

/// The virtual viewport in pixels (host_main.cpp).
extern int g_width;
extern int g_height;

namespace host_tables {

extern HostApp app;
extern HostDevice device;
extern HostInput input;
extern HostGL gl;
extern HostUI nullUi;

/// Fills the five tables and stores them in the record's app, device, input, ui and gl slots.
void fill(HostServices& services);

/// "_vuvoziApp.systemInfo": {app, platform, backend, arch, cpuCores, window: {width, height, scale}}.
NuValue systemInfo_cb(void* user, size_t argc, const NuValue* args);

/// "x64", "arm64", or the machine name the system reports for anything else.
std::string machineArch();

/// The canvas library's file reader: the whole file at a path of the file area, confined like
/// every read there (ac_file_reader's contract; an empty file is a block of length 0).
uint8_t* readInFileArea(const char* path, size_t* outLength, char* reason, size_t reasonSize);

}  // namespace host_tables
