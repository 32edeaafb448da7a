#include "services/carry_over.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A carry cut short (a killed process) left a temporary copy and one finished file: the next start
// finishes it, keeps what is there, and runs no more once it has ended; what else the earlier
// folder holds (folders, a FIFO) comes over as far as it is data.
TEST(CarryOver, AnInterruptedCarryIsFinishedOnceAndKeepsWhatIsThere) {
    const fs::path root = fs::temp_directory_path() / ("vz-carry-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path from = root / "files" / "old", to = root / "files" / "new";
    fs::create_directories(from / "saves");
    fs::create_directories(to);
    std::ofstream(from / "a.txt") << "earlier a";
    std::ofstream(from / "b.txt") << "earlier b";
    std::ofstream(from / "saves" / "slot") << "slot";
    ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
    std::ofstream(to / "a.txt.carry.tmp") << "earl";
    std::ofstream(to / "b.txt") << "newer b";
    std::string log;
    pkgSetLogSink([&log](int, const char* text) { log += text; });
    const std::string marker = (root / ".carried" / "files" / "old=new").string();
    carry_over::Outcome first = carry_over::carryFolder(root.string(), from.string(), to.string(), marker);
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.copied, 2);
    EXPECT_EQ(first.kept, 1);
    EXPECT_EQ(read(to / "a.txt"), "earlier a");
    EXPECT_EQ(read(to / "b.txt"), "newer b");
    EXPECT_EQ(read(to / "saves" / "slot"), "slot");
    EXPECT_FALSE(fs::exists(to / "a.txt.carry.tmp"));
    EXPECT_FALSE(fs::exists(to / "pipe"));
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_NE(log.find("carried 2 file(s) over from " + from.string()), std::string::npos) << log;

    fs::remove(to / "a.txt");
    log.clear();
    carry_over::Outcome again = carry_over::carryFolder(root.string(), from.string(), to.string(), marker);
    EXPECT_TRUE(again.done);
    EXPECT_EQ(again.copied, 0);
    EXPECT_FALSE(fs::exists(to / "a.txt"));
    EXPECT_EQ(log, "");
    pkgSetLogSink(nullptr);
    fs::remove_all(root);
}

}  // namespace
