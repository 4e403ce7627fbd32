#ifndef VRX_TESTS_STREAMING_CLIENTTESTPEERS_H
#define VRX_TESTS_STREAMING_CLIENTTESTPEERS_H

// Peers for the client tests, all on loopback: nginx started with its own
// configuration and prefix in a temporary folder, a scripted server that
// runs one handler per accepted connection, and a free port nobody
// listens on. Every wait is bounded; everything stops in the destructors.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace vrx_test_clients {

constexpr std::chrono::milliseconds kPeerBound{20000};

// A port on loopback that nothing listens on (bound, then released).
inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool CanConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// Random bytes, the same for the same seed.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

// A temporary folder, removed with its content.
class TempDir {
  public:
    TempDir() {
        char templ[] = "/tmp/vrx-client-XXXXXX";
        path_ = ::mkdtemp(templ) != nullptr ? templ : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            (void)std::system(cmd.c_str());
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    bool Write(const std::string& name, const std::string& content) const {
        std::ofstream f(path_ + "/" + name, std::ios::binary);
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
        return static_cast<bool>(f);
    }

  private:
    std::string path_;
};

// nginx serving `root` on a free loopback port, in the foreground as our
// child; its prefix (config, logs, temp paths) lives in a folder of its own.
class NginxPeer {
  public:
    explicit NginxPeer(const std::string& root) {
        port_ = FreePort();
        const std::string p = prefix_.Path();
        ::mkdir((p + "/logs").c_str(), 0755);
        const std::string conf =
            "worker_processes 1;\n"
            "error_log " +
            p +
            "/logs/error.log;\n"
            "pid " +
            p +
            "/logs/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " +
            p +
            "/body;\n"
            "  proxy_temp_path " +
            p +
            "/proxy;\n"
            "  fastcgi_temp_path " +
            p +
            "/fastcgi;\n"
            "  uwsgi_temp_path " +
            p +
            "/uwsgi;\n"
            "  scgi_temp_path " +
            p +
            "/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(port_) +
            ";\n"
            "    root " +
            root +
            ";\n"
            "  }\n"
            "}\n";
        prefix_.Write("nginx.conf", conf);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/sbin/nginx", "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(),
                    "-g", "daemon off; master_process off;", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + kPeerBound;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (CanConnect(port_)) {
                ready_ = true;
                break;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // it gave up (port taken, bad config)
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~NginxPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

  private:
    TempDir prefix_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Reads from `fd` until `text` has arrived, the peer closes or the bound
// passes; returns what came.
inline std::string ReadUntil(int fd, const std::string& text,
                             std::chrono::milliseconds bound = kPeerBound) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buf[65536];
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Waits until the peer closes (or the bound).
inline void WaitForClose(int fd, std::chrono::milliseconds bound = kPeerBound) {
    ReadUntil(fd, std::string("\0never\0", 7), bound);
}

inline bool SendAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Abortive close: the peer sees a reset.
inline void ResetClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(fd);
}

// Accepts connections on a loopback port and runs `handler(fd)` for each
// one on its own thread, in turn. The handler owns the descriptor (it is
// closed after it returns unless the handler returns true, having closed
// it itself).
class ScriptPeer {
  public:
    using Handler = std::function<bool(int fd)>;

    explicit ScriptPeer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof(a);
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptPeer() {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;
    int Port() const { return port_; }
    int Accepted() const { return accepted_; }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            ++accepted_;
            if (!handler_(fd)) {
                ::close(fd);
            }
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace vrx_test_clients

#endif
