#pragma once
// Uses up the process's descriptors for a short while: the soft open-file limit is lowered to a
// little above the highest descriptor open now and the rest is taken by copies of standard input, so
// the next socket, pipe or file fails with EMFILE. Keep the span short: the process's other
// threads find no descriptor either. The destructor gives everything back.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class NoDescriptors {
public:
    NoDescriptors() {
        if (::getrlimit(RLIMIT_NOFILE, &mSaved) != 0) return;
        rlimit low = mSaved;
        low.rlim_cur = pastHighestOpen() + 16;
        if (low.rlim_cur > mSaved.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
        mLowered = true;
        for (int fd; (fd = ::dup(0)) >= 0;) mHeld.push_back(fd);
    }
    ~NoDescriptors() {
        for (int fd : mHeld) ::close(fd);
        if (mLowered) (void)::setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    NoDescriptors(const NoDescriptors&) = delete;
    NoDescriptors& operator=(const NoDescriptors&) = delete;

    /// Whether the descriptors are used up.
    bool active() const { return mLowered; }

private:
    static rlim_t pastHighestOpen() {
        rlim_t n = 0;
        for (int fd = 0; fd < 65536; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0) n = static_cast<rlim_t>(fd) + 1;
        return n;
    }

    rlimit mSaved{};
    bool mLowered = false;
    std::vector<int> mHeld;
};
