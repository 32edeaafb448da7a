#pragma once
// The settings file "app.json" beside the application.
#include <string>

struct HostAppConfig {
    bool ok = false;
    std::string name;
    int width = 0;
    int height = 0;
};
