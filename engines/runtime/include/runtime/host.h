#pragma once
// The installed host-service record (vuvozi/host.gen.h) and its start-up check.
//
// main installs the record once with setHostServices before the script runtime starts; engine code
// then reaches every table through host(), main thread only. A host may replace a table pointer in
// its record at any time; the next host() sees it. The UI table host() hands out is always the
// runtime's queued copy (runtime/host_queue.h), never the host's own.
#include <vuvozi/host.gen.h>

/// Validates and installs the record; logs every missing member and aborts when the contract is
/// broken (or the record is null). Returns the number of missing members (0).
int setHostServices(const HostServices* table);

/// Checks the contract; calls report once per missing member; the number of messages.
int hostValidate(const HostServices& table, void (*report)(const char* message));

/// The record in force; aborts when none is installed.
const HostServices* host();

/// A malloc'd copy of text (free it with free()), or null for null.
char* hostStrdup(const char* text);

/// Logs "host contract: <message>" at level 3.
void reportMissing(const char* message);
