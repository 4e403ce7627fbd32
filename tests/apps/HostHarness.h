/*
 * Runs programs as child processes through fork, exec and a stdout pipe, with small file helpers
 * for the tests around them. RunChild serves commands that end by themselves: it blocks and hands
 * back exit code and output. Curl builds on it, passing response heads through a file to
 * ParseCurlHeads. HostProcess serves a program that keeps running: after Start, its waiting and
 * reading methods all pull from the pipe through ReadSome into one buffer, which stays readable
 * once Stop or Wait has reaped the child.
 */
#ifndef VRX_TESTS_APPS_HOSTHARNESS_H
#define VRX_TESTS_APPS_HOSTHARNESS_H

// Runs the media host program and curl as child processes for end-to-end
// tests. Every wait is bounded; every child is reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramCommand.h"

namespace vrx_test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Equal `n` and `seed` give equal bytes on each run, since the standard fixes the mt19937
// sequence.
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

inline std::string MakeTempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated
    // copy. The result is empty when no folder could be made.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* dir = ::mkdtemp(buf.data());
    return dir != nullptr ? std::string(dir) : std::string();
}

inline void RemoveTree(const std::string& dir) {
    // Only paths below /tmp/ are deleted: the empty string of a failed MakeTempDir and "/tmp/"
    // itself (length 5) both fall out here.
    if (dir.size() > 5 && dir.compare(0, 5, "/tmp/") == 0) {
        std::string cmd = "rm -rf '" + dir + "'";
        int ignored = std::system(cmd.c_str());
        (void)ignored;
    }
}

struct ChildResult {
    // Also -1 when the pipe could not be made or a signal ended the child. A failed exec shows as
    // 127.
    int exit_code = -1;  // -1: killed after the time limit
    std::string out;
};

// Runs argv (no shell) with stdout captured and stderr discarded (or
// captured with it, `with_stderr`); killed after `limit`.
inline ChildResult RunChild(const std::vector<std::string>& args,
                            std::chrono::seconds limit = std::chrono::seconds(120),
                            bool with_stderr = false) {
    ChildResult result;
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The copies
    // dup2 makes in the child lack the flag and survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    // Everything the child needs is made before fork: other threads may
    // hold the allocator's lock at that moment.
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the fork.
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(with_stderr ? fds[1] : null_fd, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(null_fd);
    ::close(fds[1]);
    // One deadline for the whole run, not per read: a child that never stops printing is still cut
    // off at `limit`.
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        // A timeout or an interrupted poll goes round again, and the check of `left` decides
        // whether to give up.
        if (r <= 0) {
            continue;
        }
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // Zero bytes means each write end is closed. A grandchild that inherited stdout keeps this
        // from happening even after the child itself has ended.
        if (n <= 0) {
            break;
        }
        result.out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // `killed` is tested first, so a child that exits just as the limit strikes still counts as
    // killed.
    result.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

// One HTTP exchange made with curl.
struct CurlResponse {
    int curl_exit = -1;
    int status = 0;                                   // of the last response head
    std::vector<int> statuses;                        // every head, 100 Continue included
    std::multimap<std::string, std::string> headers;  // last head, names lower-cased
    std::string body;

    // The name is compared as given, so pass it in lower case: "content-type" can match,
    // "Content-Type" cannot.
    bool Has(const std::string& name) const { return headers.count(name) != 0; }
    std::string Get(const std::string& name) const {
        // For a repeated header this is one of its values; use equal_range on `headers` to see
        // them all.
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline CurlResponse ParseCurlHeads(const std::string& heads) {
    CurlResponse r;
    std::istringstream in(heads);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A status line opens a new head, so headers of an interim response are dropped. Heads of
        // 100 and then 200 leave `statuses` {100, 200} and `status` 200.
        if (line.compare(0, 5, "HTTP/") == 0) {
            r.headers.clear();
            std::string::size_type sp = line.find(' ');
            // For "HTTP/1.1 206 Partial Content" the space is at 8, and atoi reads from 9 up to
            // the next space: 206.
            r.status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
            r.statuses.push_back(r.status);
            continue;
        }
        std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = line.substr(colon + 1);
        // With nothing but spaces after the colon the search gives npos, and the erase leaves an
        // empty value.
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace(name, value);
    }
    return r;
}

// curl with `extra` arguments; heads and body land in files under `dir`.
// `prefix` runs before curl (for example "ip netns exec NAME").
inline CurlResponse Curl(const std::string& dir, const std::string& url,
                         const std::vector<std::string>& extra = {},
                         const std::vector<std::string>& prefix = {}) {
    // Shared by all calls in the process, so parallel calls with the same `dir` get different
    // files: curl1.h, curl2.h and so on.
    static std::atomic<int> counter{0};
    std::string base = dir + "/curl" + std::to_string(++counter);
    std::vector<std::string> args = prefix;
    std::vector<std::string> curl = {"curl", "-s",        "-S", "--max-time", "120",
                                     "-D",   base + ".h", "-o", base + ".b",  "--path-as-is"};
    args.insert(args.end(), curl.begin(), curl.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    // Longer than curl's own 120 seconds, so a slow transfer normally ends with curl's exit code
    // rather than a kill.
    ChildResult run = RunChild(args, std::chrono::seconds(150));
    CurlResponse r = ParseCurlHeads(ReadFile(base + ".h"));
    r.curl_exit = run.exit_code;
    r.body = ReadFile(base + ".b");
    ::unlink((base + ".h").c_str());
    ::unlink((base + ".b").c_str());
    return r;
}

// The media host program, started with `args`, stopped with SIGINT.
class HostProcess {
  public:
    static std::string Binary() {
        return std::string(VRX_BINARY_DIR) + "/apps/mediahost/vrx_mediahost";
    }
    static bool Available() { return ::access(Binary().c_str(), X_OK) == 0; }
    // Starts `binary` (a copy of Binary() elsewhere) instead.
    void SetBinary(const std::string& binary) { binary_ = binary; }

    // `prefix` runs before the binary (for example "ip netns exec NAME").
    bool Start(const std::vector<std::string>& args, const std::string& stderr_path,
               const std::vector<std::string>& prefix = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<std::string> all = prefix;
        // The command comes as a list of words, which go between `prefix` and `args`.
        for (const std::string& word : ProgramCommand(binary_.empty() ? Binary() : binary_)) {
            all.push_back(word);
        }
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& a : all) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // Truncated at each start, so a log path used again holds only the latest run.
        int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(err, 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(err);
        ::close(fds[1]);
        out_fd_ = fds[0];
        // True means only that the fork worked. A failed exec appears later as exit code 127, so
        // wait for a known line to be sure the program runs.
        return pid_ > 0;
    }

    // Waits for a stdout line beginning with `prefix`; returns it.
    std::string WaitForLine(const std::string& prefix,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines passed over are consumed, so wait for lines in the order they are printed.
            // With "a\nb\nc\n", finding "b" leaves `scanned_` at 4, and a later wait for "a" no
            // longer sees the first line.
            std::string::size_type start = scanned_;
            std::string::size_type nl;
            while ((nl = output_.find('\n', start)) != std::string::npos) {
                std::string line = output_.substr(start, nl - start);
                start = nl + 1;
                scanned_ = start;
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    return line;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            // The empty result stands for both the time limit and the end of output.
            if (left <= 0 || !ReadSome(static_cast<int>(left))) {
                return std::string();
            }
        }
    }

    // Everything printed so far (drains what is waiting).
    const std::string& Output() {
        // Leaves `scanned_` alone, so WaitForLine can still find lines drained here. The returned
        // reference is to the live buffer, which later reads extend.
        while (ReadSome(0)) {
        }
        return output_;
    }

    // `signal` (SIGINT), then waits; the exit code, or -1 if it had to be
    // killed.
    int Stop(std::chrono::seconds limit = std::chrono::seconds(30), int signal = SIGINT) {
        // Besides having nothing to stop, kill with pid -1 would signal every process the caller
        // may reach.
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, signal);
        return Wait(limit);
    }

    // Waits for the program to end by itself; the exit code, or -1 if it
    // had to be killed after `limit`.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (pid_ <= 0) {
            return -1;
        }
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        int code = -1;
        for (;;) {
            // Reading while waiting matters: a child blocked on a full pipe would never get to
            // exit.
            ReadSome(50);
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
        }
        // The child may have printed just before it ended; this moves what is left in the pipe
        // into `output_`.
        while (ReadSome(0)) {
        }
        // Marks the child as reaped, so a second Stop or Wait returns -1 and the destructor does
        // not signal a pid the system may have reused.
        pid_ = -1;
        return code;
    }

    // Is -1 again once Stop or Wait has returned, so take it before.
    pid_t Pid() const { return pid_; }

    // Covers a test that leaves early, for example on a failed assertion: the program is killed
    // outright and reaped.
    ~HostProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (out_fd_ >= 0) {
            ::close(out_fd_);
        }
    }

  private:
    // One poll and at most one read. False means nothing came in time or the pipe has ended; in
    // the second case `out_fd_` becomes -1 and later calls return at once.
    bool ReadSome(int timeout_ms) {
        if (out_fd_ < 0) {
            return false;
        }
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_fd_);
            out_fd_ = -1;
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
    // Offset in `output_` just past the last line WaitForLine examined.
    std::string::size_type scanned_ = 0;
    // Empty means Binary() is started.
    std::string binary_;
};

}  // namespace vrx_test

#endif
