/*
 * Compile-time name and version strings that other sources can include.
 */
#pragma once

inline constexpr const char* kProductName = "VorPane Server";
inline constexpr const char* kProductVersion = "2.2.8";
