#ifndef VRX_TESTS_SUPPORT_NETNAMESPACE_H
#define VRX_TESTS_SUPPORT_NETNAMESPACE_H

// Network namespaces for tests that need real interfaces (a veth end really
// named "wlan0") without touching the host's network.
//
// Sockets and interface ioctls act in the namespace of the calling thread,
// and a new thread starts in the namespace of the thread that creates it.
// A process-wide singleton that reads interfaces or opens sockets (the
// interface monitor, the server and streaming managers) must therefore be
// created, and its threads started, by a thread that is inside the device
// namespace. The simplest robust pattern is to move the test's main thread
// there for the duration of the test:
//
//   class MyTest : public ::testing::Test {
//   protected:
//       void SetUp() override {
//           VRX_REQUIRE_NETNS();
//           bed_ = std::make_unique<vrx_test::WlanTestbed>();
//           inside_ = std::make_unique<vrx_test::ScopedNetnsEntry>(bed_->Device());
//           // ... create singletons, start threads ...
//       }
//       void TearDown() override {
//           // ... destroy singletons (join their threads) ...
//           inside_.reset();  // main thread back in its own namespace
//           bed_.reset();     // namespaces and veth pair deleted
//       }
//       std::unique_ptr<vrx_test::WlanTestbed> bed_;
//       std::unique_ptr<vrx_test::ScopedNetnsEntry> inside_;
//   };
//
// Threads that outlive the entry stay in the namespace; the namespace itself
// lives on (without its name) until the last such thread or socket is gone.
// For one-off work inside a namespace use NetNamespace::RunInside (a
// dedicated thread) or NetNamespace::Exec (a shell command).
//
// Names are "vrxt-<pid>-<counter>", so parallel test processes never clash;
// destructors always delete what they made, also when an assertion fails,
// and the first CanUseNetns() call removes namespaces left behind by test
// processes that died (their pid no longer exists).

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vrx_test {

struct CommandResult {
    int status = -1;     // exit status; -1 when it could not run or was killed
    std::string output;  // stdout and stderr
    bool ok() const { return status == 0; }
};

// Runs `command` with /bin/sh, bounded to 30 seconds.
CommandResult RunCommand(const std::string& command);

// True when this process may create network namespaces (root and a working
// `ip netns`). Probed once per process.
bool CanUseNetns();
// Why CanUseNetns() is false, for skip messages.
std::string NetnsUnavailableReason();

// Skips the current test, with the reason, when namespaces are unavailable.
#define VRX_REQUIRE_NETNS()                                                          \
    do {                                                                             \
        if (!::vrx_test::CanUseNetns()) {                                            \
            GTEST_SKIP() << "needs network namespaces (run as root with iproute2): " \
                         << ::vrx_test::NetnsUnavailableReason();                    \
        }                                                                            \
    } while (0)

// One uniquely named network namespace, deleted on destruction together with
// the interfaces in it. Its loopback starts down. Throws std::runtime_error
// when it cannot be created. Link and address helpers return false (with
// the command's output added to the test's failure record) when the command
// fails.
class NetNamespace {
  public:
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& Name() const { return name_; }
    // "/run/netns/<name>", openable for setns(2).
    std::string Path() const;

    // Shell command inside the namespace (`ip netns exec`).
    CommandResult Exec(const std::string& command) const;
    // `ip -n <name> <args>`.
    CommandResult Ip(const std::string& args) const;

    bool LinkUp(const std::string& dev) const;
    bool LinkDown(const std::string& dev) const;
    // `cidr` like "10.20.0.1/24".
    bool AddAddress(const std::string& dev, const std::string& cidr) const;
    bool DelAddress(const std::string& dev, const std::string& cidr) const;
    bool FlushAddresses(const std::string& dev) const;
    // Deletes `oldCidr` and adds `newCidr` in one `ip -batch` run. These are
    // still two kernel requests: a scan that falls between them sees the
    // interface without an address. Tests that need the change seen as one
    // step stop the monitor around it.
    bool ChangeAddress(const std::string& dev, const std::string& oldCidr,
                       const std::string& newCidr) const;

    // Runs `fn` on a new thread that has entered the namespace and returns
    // when it has finished; an exception from `fn` is rethrown here. Returns
    // false (fn not run) when the thread could not enter the namespace.
    bool RunInside(const std::function<void()>& fn) const;

  private:
    std::string name_;
};

// Moves the calling thread into `ns` for its lifetime and moves it back to
// its previous namespace on destruction. ok() is false (and a failure is
// recorded) when entering failed; the thread then stays where it was.
class ScopedNetnsEntry {
  public:
    explicit ScopedNetnsEntry(const NetNamespace& ns);
    ~ScopedNetnsEntry();
    ScopedNetnsEntry(const ScopedNetnsEntry&) = delete;
    ScopedNetnsEntry& operator=(const ScopedNetnsEntry&) = delete;

    bool ok() const { return entered_; }

  private:
    int previous_fd_ = -1;
    bool entered_ = false;
};

// The device under test and one peer: namespace Device() holds a veth end
// named "wlan0", namespace Peer() its other end "peer0". Both ends start
// down and without addresses; wlan0 is up and running only while both ends
// are up, so bring the peer up (PeerUp) before expecting wlan0 to be usable.
// Throws std::runtime_error when the set-up fails.
class WlanTestbed {
  public:
    static constexpr const char* kDeviceIf = "wlan0";
    static constexpr const char* kPeerIf = "peer0";

    WlanTestbed();
    ~WlanTestbed();
    WlanTestbed(const WlanTestbed&) = delete;
    WlanTestbed& operator=(const WlanTestbed&) = delete;

    NetNamespace& Device() { return device_; }
    NetNamespace& Peer() { return peer_; }

    // Brings peer0 up with `cidr` (empty: no address).
    bool PeerUp(const std::string& cidr = "");
    // wlan0 helpers in the device namespace.
    bool WlanUp() { return device_.LinkUp(kDeviceIf); }
    bool WlanDown() { return device_.LinkDown(kDeviceIf); }
    bool WlanAddAddress(const std::string& cidr) { return device_.AddAddress(kDeviceIf, cidr); }
    bool WlanDelAddress(const std::string& cidr) { return device_.DelAddress(kDeviceIf, cidr); }
    bool WlanChangeAddress(const std::string& oldCidr, const std::string& newCidr) {
        return device_.ChangeAddress(kDeviceIf, oldCidr, newCidr);
    }
    // Waits, bounded (10 s), until wlan0 has its carrier (LOWER_UP): the
    // kernel raises it a little after both ends are up.
    bool WaitForWlanCarrier();

  private:
    NetNamespace device_;
    NetNamespace peer_;
};

}  // namespace vrx_test

#endif
