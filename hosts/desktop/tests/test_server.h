/*
 * Runs the Python script as a child process whose standard output is a pipe, and reads the port it
 * chose from the first line. The port doubles as the success flag, so a test checks ok() before it
 * builds addresses with url(). A separate helper lets the kernel pick a port and gives it back
 * unused, for tests of refused connections.
 */
#pragma once
// Starts tests/http_server.py on 127.0.0.1 for the HTTP tests and stops it again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef HTTP_TEST_SERVER
#error "HTTP_TEST_SERVER must name http_server.py"
#endif
#ifndef HTTP_TEST_PYTHON
#define HTTP_TEST_PYTHON "python3"
#endif

class TestServer {
public:
    /// Serves files below root at /files/ when root is given.
    explicit TestServer(const std::string& root = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        mPid = fork();
        if (mPid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (root.empty()) {
                execlp(HTTP_TEST_PYTHON, HTTP_TEST_PYTHON, HTTP_TEST_SERVER, "--lifetime", "120", (char*)nullptr);
            } else {
                execlp(HTTP_TEST_PYTHON, HTTP_TEST_PYTHON, HTTP_TEST_SERVER, "--lifetime", "120", "--root",
                       root.c_str(), (char*)nullptr);
            }
            _exit(127);
        }
        // The parent must drop its own write end: while it is open, fgets would never see the end
        // of the pipe when the child exits without printing, as after a failed exec. With it
        // closed, that case leaves mPort at 0.
        close(fds[1]);
        FILE* in = fdopen(fds[0], "r");
        char line[64] = {};
        if (in && fgets(line, sizeof line, in)) sscanf(line, "PORT %d", &mPort);
        if (in) fclose(in);
    }
    ~TestServer() { stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return mPort; }
    bool ok() const { return mPort > 0; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    /// Ends the server; its port then has no listener.
    void stop() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            // Waiting reaps the child, so it has really exited on return; the reset to -1 makes
            // the destructor's second call do nothing.
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid = -1;
    int mPort = 0;
};

/// A loopback port with no listener (bound, then closed).
inline int unusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}
