#pragma once
// The host contract: the table of host services. A null table means the host lacks the service.
struct HostGL;
struct Host2DHooks;
struct HostUI;
struct HostCanvas;
struct HostApp;
struct HostDevice;
struct HostFetch;
struct HostFiles;
struct HostStorage;
struct HostSocket;
struct HostService;
struct HostInput;
struct HostMedia;
struct HostNotifications;

struct HostServices {
    const HostGL* gl;
    const Host2DHooks* hooks2d;
    const HostUI* ui;
    const HostCanvas* canvas;
    const HostApp* app;
    const HostDevice* device;
    const HostFetch* fetch;
    const HostFiles* files;
    const HostStorage* storage;
    const HostSocket* socket;
    const HostService* service;
    const HostInput* input;
    const HostMedia* media;
    const HostNotifications* notifications;
};
