/*
 * Builds network namespaces and a veth pair for tests by running the ip tool through RunCommand,
 * and moves threads between namespaces with setns. CanUseNetns probes once whether this can work
 * and clears leftovers of dead processes. Each NetNamespace then owns one named namespace, and
 * WlanTestbed joins two of them with a link. Set-up failures throw, while failed link and address
 * changes are recorded as test failures and return false.
 */
#include "tests/support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vrx_test {
namespace {

constexpr const char* kNamePrefix = "vrxt-";
constexpr int kCommandTimeoutSeconds = 30;

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::once_flag g_probe_once;
bool g_netns_usable = false;
std::string g_netns_reason;

// Namespaces of test processes that crashed before their destructors ran.
void RemoveStaleNamespaces() {
    CommandResult list = RunCommand("ip netns list");
    if (!list.ok()) {
        return;
    }
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(0, line.find(' '));
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (name.rfind(kNamePrefix, 0) != 0) {
            continue;
        }
        std::string rest = name.substr(std::strlen(kNamePrefix));
        size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) {
            continue;
        }
        long pid = 0;
        try {
            size_t used = 0;
            pid = std::stol(rest.substr(0, dash), &used);
            // The whole text before the dash must be a number. For "vrxt-1234-0" the dash is at 4
            // and stol uses 4 characters; for "vrxt-12x-0" it uses 2 of 3 and the name is left
            // alone.
            if (used != dash) {
                continue;
            }
        } catch (const std::exception&) {
            continue;
        }
        if (pid <= 0 || pid == static_cast<long>(getpid())) {
            continue;
        }
        // Signal 0 delivers nothing and only tests whether the pid exists. Only ESRCH proves it is
        // gone; EPERM, for one, means a live process of another user.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            RunCommand("ip netns del " + ShellQuote(name));
        }
    }
}

// Runs the cheap checks first, then really creates a namespace, because root can still be denied
// this, as in a restricted container. Every failing path sets g_netns_reason; success leaves it
// empty.
void Probe() {
    if (geteuid() != 0) {
        g_netns_reason = "not running as root";
        return;
    }
    if (!RunCommand("ip -V").ok()) {
        g_netns_reason = "the ip command (iproute2) is not available";
        return;
    }
    RemoveStaleNamespaces();
    std::string probe = std::string(kNamePrefix) + std::to_string(getpid()) + "-probe";
    CommandResult add = RunCommand("ip netns add " + ShellQuote(probe));
    if (!add.ok()) {
        g_netns_reason = "`ip netns add` failed: " + add.output;
        return;
    }
    RunCommand("ip netns del " + ShellQuote(probe));
    g_netns_usable = true;
}

bool Check(const CommandResult& r, const std::string& what) {
    if (!r.ok()) {
        ADD_FAILURE() << what << " failed (status " << r.status << "): " << r.output;
    }
    return r.ok();
}

// Namespaces belong to threads, and /proc/self/ns/net would show the main thread's. Kernels
// without /proc/thread-self get the same entry by thread id.
int OpenThreadNetns() {
    int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::string path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/ns/net";
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return fd;
}

bool EnterNamespace(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Once setns succeeds the thread itself keeps the namespace alive, so the descriptor can be
    // closed.
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

}  // namespace

// The command is quoted into an inner shell, so the time limit and the stderr redirection cover
// all of it, even "a; b". When the limit ends it, timeout's own status 124 is returned, so ok() is
// false.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    std::string line = "timeout " + std::to_string(kCommandTimeoutSeconds) + " /bin/sh -c " +
                       ShellQuote(command) + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        result.output = std::string("popen failed: ") + std::strerror(errno);
        return result;
    }
    char buffer[512];
    size_t n = 0;
    // Reads to end of file before pclose, so a command with much output cannot block on a full
    // pipe.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

bool CanUseNetns() {
    std::call_once(g_probe_once, Probe);
    return g_netns_usable;
}

// Triggers the probe itself, so the reason is filled in even if this is the first call.
std::string NetnsUnavailableReason() {
    CanUseNetns();
    return g_netns_reason;
}

// The counter is shared by all instances, giving names such as "vrxt-1234-0" and "vrxt-1234-1".
// RemoveStaleNamespaces reads the pid between the two dashes, so the format must stay in step with
// it.
NetNamespace::NetNamespace() {
    static std::atomic<unsigned> counter{0};
    name_ = std::string(kNamePrefix) + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1));
    CommandResult r = RunCommand("ip netns add " + ShellQuote(name_));
    if (!r.ok()) {
        throw std::runtime_error("cannot create network namespace " + name_ + ": " + r.output);
    }
}

NetNamespace::~NetNamespace() {
    CommandResult r = RunCommand("ip netns del " + ShellQuote(name_));
    if (!r.ok()) {
        std::fprintf(stderr, "cannot delete network namespace %s: %s\n", name_.c_str(),
                     r.output.c_str());
    }
}

std::string NetNamespace::Path() const {
    return "/run/netns/" + name_;
}

// The second shell starts inside the namespace, so pipes and redirections in the command also run
// there.
CommandResult NetNamespace::Exec(const std::string& command) const {
    return RunCommand("ip netns exec " + ShellQuote(name_) + " /bin/sh -c " + ShellQuote(command));
}

// The arguments go to the shell as they are, so callers must quote their values.
CommandResult NetNamespace::Ip(const std::string& args) const {
    return RunCommand("ip -n " + ShellQuote(name_) + " " + args);
}

bool NetNamespace::LinkUp(const std::string& dev) const {
    return Check(Ip("link set dev " + ShellQuote(dev) + " up"), "link up " + dev);
}

bool NetNamespace::LinkDown(const std::string& dev) const {
    return Check(Ip("link set dev " + ShellQuote(dev) + " down"), "link down " + dev);
}

bool NetNamespace::AddAddress(const std::string& dev, const std::string& cidr) const {
    return Check(Ip("addr add " + ShellQuote(cidr) + " dev " + ShellQuote(dev)),
                 "addr add " + cidr + " " + dev);
}

bool NetNamespace::DelAddress(const std::string& dev, const std::string& cidr) const {
    return Check(Ip("addr del " + ShellQuote(cidr) + " dev " + ShellQuote(dev)),
                 "addr del " + cidr + " " + dev);
}

bool NetNamespace::FlushAddresses(const std::string& dev) const {
    return Check(Ip("addr flush dev " + ShellQuote(dev)), "addr flush " + dev);
}

bool NetNamespace::ChangeAddress(const std::string& dev, const std::string& oldCidr,
                                 const std::string& newCidr) const {
    // ip splits batch lines itself, without a shell, so these values are not quoted one by one.
    // Without -force ip stops at the first error: if the delete fails, the new address is not
    // added.
    std::string batch =
        "addr del " + oldCidr + " dev " + dev + "\naddr add " + newCidr + " dev " + dev + "\n";
    return Check(RunCommand("printf %s " + ShellQuote(batch) + " | ip -n " + ShellQuote(name_) +
                            " -batch -"),
                 "address change " + oldCidr + " -> " + newCidr + " on " + dev);
}

// The worker ends after fn, so the caller's namespace never changes. An exception leaving a thread
// would terminate the process, so it is carried over and rethrown after the join, which also makes
// the captured locals safe to read.
bool NetNamespace::RunInside(const std::function<void()>& fn) const {
    bool entered = false;
    std::exception_ptr error;
    std::thread worker([&] {
        entered = EnterNamespace(Path());
        if (!entered) {
            return;
        }
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
    return entered;
}

ScopedNetnsEntry::ScopedNetnsEntry(const NetNamespace& ns) {
    // The way back must be opened before entering; without it the thread is not moved at all.
    previous_fd_ = OpenThreadNetns();
    if (previous_fd_ < 0) {
        ADD_FAILURE() << "cannot open the thread's network namespace: " << std::strerror(errno);
        return;
    }
    entered_ = EnterNamespace(ns.Path());
    if (!entered_) {
        ADD_FAILURE() << "cannot enter network namespace " << ns.Name() << ": "
                      << std::strerror(errno);
    }
}

// Must run on the thread that built the object, since setns moves only the caller.
ScopedNetnsEntry::~ScopedNetnsEntry() {
    if (previous_fd_ < 0) {
        return;
    }
    if (entered_ && setns(previous_fd_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot return to the previous network namespace: "
                      << std::strerror(errno);
    }
    close(previous_fd_);
}

WlanTestbed::WlanTestbed() {
    // The peer end is created directly in the other namespace. If this throws, the members already
    // built are destroyed and both namespaces deleted.
    CommandResult r = device_.Ip(std::string("link add ") + kDeviceIf + " type veth peer name " +
                                 kPeerIf + " netns " + ShellQuote(peer_.Name()));
    if (!r.ok()) {
        throw std::runtime_error("cannot create the veth pair: " + r.output);
    }
}

WlanTestbed::~WlanTestbed() {
    // Deleting one end removes both, even while a thread keeps the device
    // namespace alive after its name is gone.
    device_.Ip(std::string("link del ") + kDeviceIf);
}

bool WlanTestbed::PeerUp(const std::string& cidr) {
    // The address is set before the link goes up; a failure here leaves the peer down.
    if (!cidr.empty() && !peer_.AddAddress(kPeerIf, cidr)) {
        return false;
    }
    return peer_.LinkUp(kPeerIf);
}

bool WlanTestbed::WaitForWlanCarrier() {
    // 200 tries with 50 ms pauses make the 10 seconds, plus the time the ip commands take.
    for (int i = 0; i < 200; ++i) {
        if (device_.Ip("link show wlan0").output.find("LOWER_UP") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace vrx_test
