/*
 * Runs a UPnP control and eventing stack for tests and records what its callbacks receive. Setup
 * starts the TCP server, then control, and then registers one action handler and one evented
 * service. The callbacks may run on other threads, so they copy their arguments into vectors under
 * a mutex and signal a condition variable. A test sends request text from the peer, waits for a
 * count of records, and only then reads a record by index. The sink follows the same
 * record-and-signal pattern on its own thread, for the NOTIFY messages going the other way.
 */
#ifndef VRX_TESTS_CD_CONTROL_CONTROLTESTBED_H
#define VRX_TESTS_CD_CONTROL_CONTROLTESTBED_H

// Control and eventing running on the whole network layer inside the
// device namespace of LayerTestbed (wlan0 10.77.0.1/24, eth1 10.78.0.1/24),
// with a recording action callback, one evented service and an event sink
// (an HTTP server in the peer namespace that records every NOTIFY).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cd_control/CDControlApi.h"
#include "tests/network_layer/LayerTestbed.h"

namespace vrx_test {

// SoapRequest repeats this port as text in its HOST header, so the two must change together.
constexpr int kControlPort = 49300;
constexpr char kControlUrl[] = "/ctl/ContentDirectory";
constexpr char kEventUrl[] = "/evt/ContentDirectory";
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr char kServiceTag[] = "cds-tag";

// One received action.
struct SeenAction {
    std::string name;
    std::string serviceType;
    std::vector<std::pair<std::string, std::string>> arguments;
    std::string clientIp;
    std::string userAgent;
    std::string localIp;
    // Handed back to SendActionResponse to say which pending action is being answered.
    int actionId = 0;
};

// One subscription callback.
struct SeenSubscription {
    std::string ip;
    int port = 0;
    std::string sid;
    std::string path;
    std::string tag;
};

// An HTTP server on a peer address that answers every request with 200
// and records it (head and body). `answer` false accepts and reads but
// never answers, like a stalled control point.
class EventSink {
  public:
    // The listener must already be listening, because Run calls accept on it directly. The thread
    // starts in the constructor body, not in the initialiser list, so that stop_, mutex_, cv_ and
    // seen_, which are declared after thread_, exist before Run touches them.
    EventSink(Fd listener, bool answer) : listener_(std::move(listener)), answer_(answer) {
        thread_ = std::thread([this] { Run(); });
    }
    ~EventSink() {
        // Run looks at the flag once per pass, so the join takes about 50 ms when idle and longer
        // if a request is half read. The join must finish before the members Run uses are
        // destroyed.
        stop_ = true;
        thread_.join();
    }
    // True once at least n messages are recorded, so extra messages do not make it fail.
    bool WaitForCount(std::size_t n, Millis timeout = Millis(10000)) {
        return WaitUntil(
            mutex_, cv_, [&] { return seen_.size() >= n; }, timeout);
    }
    // Returns a copy made under the lock, so the caller can inspect it while Run keeps appending.
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    void Run() {
        // Owns the unanswered connections until the thread ends. Otherwise each would go out of
        // scope at the end of its pass, and the sender could see a close instead of silence.
        std::vector<Fd> held;
        while (!stop_) {
            // The short wait keeps the loop from blocking in accept, where it would not notice
            // stop_.
            if (!Readable(listener_.get(), Millis(50))) {
                continue;
            }
            Fd c(::accept(listener_.get(), nullptr, nullptr));
            if (!c.ok()) {
                continue;
            }
            std::string message = ReadHead(c.get(), Millis(5000));
            const std::string::size_type end = message.find("\r\n\r\n");
            // The match is exact, including upper case and the single space. A message that spells
            // the header otherwise is recorded with only what ReadHead returned.
            std::string::size_type cl = message.find("CONTENT-LENGTH: ");
            if (end != std::string::npos && cl != std::string::npos && cl < end) {
                // 16 is the length of "CONTENT-LENGTH: ", and stoul stops at the CR that follows
                // the digits.
                const std::size_t length = std::stoul(message.substr(cl + 16));
                // The target counts from the start of the message, so body bytes that arrived with
                // the head are included. With the blank line at 200 and a length of 50, reading
                // goes on until 254 bytes are held. A 5 s pause, a close or an error ends it
                // early, and the partial message is still recorded.
                while (message.size() < end + 4 + length && Readable(c.get(), Millis(5000))) {
                    char buf[4096];
                    ssize_t n = ::recv(c.get(), buf, sizeof(buf), 0);
                    if (n <= 0) {
                        break;
                    }
                    message.append(buf, static_cast<std::size_t>(n));
                }
            }
            // The reply goes out before the message is recorded, so once WaitForCount returns, the
            // 200 for the counted messages has already been handed to SendAll.
            if (answer_) {
                SendAll(c.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            } else {
                held.push_back(std::move(c));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(message);
            }
            cv_.notify_all();
        }
    }

    Fd listener_;
    bool answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;  // guarded by mutex_
};

// Fixture for tests that talk to a running control layer. The handlers capture this and fill
// actions_ and subscriptions_, and the accessors below read them back under the same mutex.
class ControlTestbed : public LayerTestbed {
  protected:
    void SetUp() override {
        LayerTestbed::SetUp();
        // A skip or fatal failure in the base only returns from the base method, so it has to be
        // checked here before anything is built on a network that is not there.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        namespace cc = vrx_upnp::cd_control;
        ASSERT_EQ(0, vrx_upnp::network_layer::ConfigureTCPServer(kControlPort, true));
        ASSERT_EQ(0, cc::InitializeCDControl());
        // Set straight after initialisation, so that TearDown still terminates control when one of
        // the registrations below fails and returns early.
        control_ = true;
        // The registrations report success as 1, unlike the two calls above, which report it as 0.
        ASSERT_EQ(1, cc::AddActionRequestHandler(
                         "uuid:device-1", kControlUrl, kServiceType,
                         [this](const std::string& name, const std::string& type,
                                const std::vector<boost::shared_ptr<cc::StrArgument>>& args,
                                boost::shared_ptr<cc::stCpDeviceDetails> cp,
                                const std::string& localIp, const int& id) {
                             // Copies everything into plain strings, so the record does not depend
                             // on the shared objects after the callback returns. The handler only
                             // records. A test that wants a response must send it itself with the
                             // recorded id, and otherwise the action stays unanswered.
                             SeenAction a;
                             a.name = name;
                             a.serviceType = type;
                             for (const auto& arg : args) {
                                 a.arguments.emplace_back(arg->name, arg->value);
                             }
                             a.clientIp = cp->ipAddress;
                             a.userAgent = cp->userAgent;
                             a.localIp = localIp;
                             a.actionId = id;
                             {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 actions_.push_back(a);
                             }
                             cv_.notify_all();
                         }));
        ASSERT_EQ(1,
                  cc::RegisterServiceForSubscribe(
                      "uuid:device-1", kEventUrl, kServiceTag,
                      [this](const std::string& ip, const int& port, const std::string& sid,
                             const std::string& path, const std::string& tag) {
                          // The initial event is sent before the subscription is recorded, so
                          // after WaitForSubscriptions the SendInitialEvent call has already
                          // returned. Tests without a sink clear the flag first.
                          if (sendInitialEvent_) {
                              cc::SendInitialEvent(ip, port, sid, kInitialSet, path, kEventUrl);
                          }
                          {
                              std::lock_guard<std::mutex> lock(mutex_);
                              subscriptions_.push_back(SeenSubscription{ip, port, sid, path, tag});
                          }
                          cv_.notify_all();
                      }));
    }

    void TearDown() override {
        // Control runs on top of the network layer, so it ends first, while the fixture members
        // its callbacks capture still exist.
        if (control_) {
            vrx_upnp::cd_control::TerminateCDControl();
        }
        LayerTestbed::TearDown();
    }

    // Sends `request` from the peer to `ip` and returns everything until
    // the device closes the connection.
    std::string Exchange(const std::string& request, const std::string& ip = kWlanIp) {
        Fd c = PeerTcpConnect(ip, kControlPort);
        if (!c.ok()) {
            // A function that returns a value cannot use the fatal ASSERT macros, so the failure
            // is recorded and an empty string is returned.
            ADD_FAILURE() << "connect failed";
            return "";
        }
        EXPECT_TRUE(SendAll(c.get(), request));
        return ReadUntilClosed(c.get());
    }

    bool WaitForActions(std::size_t n) {
        return WaitUntil(mutex_, cv_, [&] { return actions_.size() >= n; });
    }
    bool WaitForSubscriptions(std::size_t n) {
        return WaitUntil(mutex_, cv_, [&] { return subscriptions_.size() >= n; });
    }
    // Throws std::out_of_range if record i has not arrived yet, so call WaitForActions(i + 1)
    // first. Subscription works the same way.
    SeenAction Action(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return actions_.at(i);
    }
    SeenSubscription Subscription(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscriptions_.at(i);
    }

    static constexpr const char* kInitialSet =
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
        "<SystemUpdateID>0</SystemUpdateID></e:property></e:propertyset>";

    // Atomic because the test thread sets it while the subscription callback may read it on
    // another thread.
    std::atomic<bool> sendInitialEvent_{true};
    bool control_ = false;
    std::mutex mutex_;
    // Shared by both vectors. A waiter may be woken by a record of the other kind, which is
    // harmless because its predicate checks its own vector.
    std::condition_variable cv_;
    std::vector<SeenAction> actions_;              // guarded by mutex_
    std::vector<SeenSubscription> subscriptions_;  // guarded by mutex_
};

// A SOAP POST of `action` with `body` inside the envelope.
inline std::string SoapRequest(const std::string& uri, const std::string& soapAction,
                               const std::string& envelope) {
    // The HOST value is fixed, even when Exchange connects to another device address.
    std::string head = "POST " + uri + " HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\n" +
                       "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n" +
                       "USER-AGENT: TestControlPoint/1.0 UPnP/1.0\r\n";
    // An empty soapAction leaves the header out altogether. Any other value is written as given,
    // so the caller supplies the surrounding quotes.
    if (!soapAction.empty()) {
        head += "SOAPACTION: " + soapAction + "\r\n";
    }
    return head + "CONTENT-LENGTH: " + std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

// The inner text is inserted unescaped, so it must already be well-formed XML. An empty string
// gives an empty Body.
inline std::string SoapEnvelope(const std::string& inner) {
    return "<?xml version=\"1.0\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>";
}

}  // namespace vrx_test

#endif
