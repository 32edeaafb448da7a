#pragma once
// A fresh, empty folder per test (named after the process and the running test), removed again by
// the caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path scratchDir(const char* prefix) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
        (std::string(prefix) + "-" + std::to_string(getpid()) + "-" +
         testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
