// test-labels: threaded netns
#include "cd_discovery/CDDiscoveryApi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cd_discovery/DescriptionRequestListener.h"
#include "cd_discovery/DiscoveryRequestListener.h"
#include "cd_discovery/DiscoveryResult.h"
#include "cd_discovery/SSDPMessages.h"
#include "cd_discovery/SearchRateLimiter.h"
#include "network_layer/MulticastServer.h"
#include "network_layer/ServerManager.h"
#include "tests/cd_discovery/DescriptionFixture.h"
#include "tests/network_layer/LayerTestbed.h"
#include "tests/support/LogCapture.h"

namespace cdd = vrx_upnp::cd_discovery;
namespace nl = vrx_upnp::network_layer;
using namespace vrx_test;

namespace {

constexpr int kHttpPort = 4004;
constexpr char kDescriptionUrl[] = "desc/dev.xml";
constexpr char kName[] = "Den Shelf";
constexpr int kNtPerRound = 5;  // root device, UDN, device type, two services
// The length must be given: the constructor without it would stop at the first NUL, after 8 bytes.
// The NUL, CR and LF bytes show up any step that treats the icon as text.
const std::string kIcon("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-made-up-icon-bytes\xff\x00\x01", 36);

// Splits at CRLF. A closing CRLF adds no element, so a message ending in a blank line yields one
// empty string at the end: "A\r\n\r\n" gives "A" and "". Text after the last CRLF is kept as a
// line.
std::vector<std::string> Lines(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(message.substr(start));
            break;
        }
        lines.push_back(message.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string Header(const std::string& message, const std::string& name) {
    for (const std::string& line : Lines(message)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::string value = line.substr(name.size() + 1);
            return value.empty() || value[0] != ' ' ? value : value.substr(1);
        }
    }
    return "<none>";
}

std::string Search(const std::string& st, int mx = 0) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
           std::to_string(mx) + "\r\nST: " + st + "\r\n\r\n";
}

// Calls discovery directly for the device side and watches it from the peer side through sockets
// and commands run there. SetUp starts the servers and the group receiver, but registers no
// device; each test does that itself.
class DiscoveryNetnsTest : public LayerTestbed {
  protected:
    void SetUp() override {
        LayerTestbed::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, so it must
        // be checked here before anything builds on it.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        ASSERT_EQ(0, nl::ConfigureTCPServer(kHttpPort, true));
        ASSERT_EQ(0, nl::ConfigureUPnPMulticastServer(1900, true));
        ASSERT_EQ(0, cdd::Initialize());
        // Opened before any device can start, since the first announcements are sent at once and a
        // later receiver would miss them and spoil the counts.
        receiver_ = PeerGroupReceiver();
        ASSERT_TRUE(receiver_.ok());
        // The folder's description has no UDN value yet; registration writes one.
        ASSERT_TRUE(WriteFolder(folder_.Path(), ""));
    }

    void TearDown() override {
        if (started_) {
            // The framework's order: dispatch threads first, then discovery.
            EXPECT_EQ(0, nl::StopNetworkLayer());
            // The result is not checked. Some tests have already called Terminate, and one leaves
            // no interface up, where a failure code is the expected answer.
            cdd::Terminate();
            nl::TerminateNetworkMonitor();
            EXPECT_EQ(0, nl::TerminateNetworkLayer());
            vrx_upnp::utils::Timer::TerminateManager();
            started_ = false;
        }
        LayerTestbed::TearDown();
    }

    // Fills a folder with the description, two SCPD files and one icon. It stops at the first step
    // that fails and returns false. It can run again on a filled folder to change the description,
    // which also puts the empty UDN back.
    static bool WriteFolder(const std::string& path, const std::string& extraIcons,
                            const std::string& maxAge = "") {
        std::string xml = DeviceDescriptionXml("", kName, maxAge);
        // A replacement of length 0 is an insertion: the extra icons go in just before the list's
        // end tag, after the icons already there.
        xml.replace(xml.find("</iconList>"), 0, extraIcons);
        return WriteFile(path + "/DeviceDescription.xml", xml) &&
               WriteFile(path + "/ContentDirectory_1.xml", "<scpd>cds</scpd>\n") &&
               WriteFile(path + "/ConnectionManager_1.xml", "<scpd>cms</scpd>\n") &&
               RunCommand("mkdir -p '" + path + "/icons'").ok() &&
               WriteFile(path + "/icons/sm.png", kIcon);
    }

    // A search socket on the peer address `from`, searching on its link.
    Fd PeerSearcher(const std::string& from) {
        // Port 0 lets the system choose, so each searcher has a port of its own. That matters
        // because a repeated search from the same port is not answered again.
        Fd s = PeerUdp(from, 0);
        in_addr local;
        ::inet_pton(AF_INET, from.c_str(), &local);
        // Binding the source address does not choose the link for multicast, so the outgoing
        // interface is set as well.
        EXPECT_EQ(0, ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)));
        return s;
    }

    void Register() {
        ASSERT_EQ(0, cdd::RegisterDevice(folder_.Path(), kDescriptionUrl, device_));
        // Holds because this is the first registration of the test; register no other device
        // before calling this.
        ASSERT_EQ(1, device_.handlerId);
    }

    // Registers, starts and takes the start's announcements off the group.
    void RegisterAndStart() {
        Register();
        ASSERT_EQ(0, cdd::StartDevice(device_.udn));
        // Two byebye and two alive rounds, each with 5 targets on 2 interfaces, make 4 * 5 * 2 =
        // 40 datagrams. Left in the socket, they would be taken for the answer to whatever the
        // test does next.
        ASSERT_EQ(std::size_t(4 * kNtPerRound * 2), Collect(4 * kNtPerRound * 2).size());
    }

    // Announcements on the group; the peer's own searches, looped back to
    // it, are skipped.
    std::vector<Datagram> Collect(std::size_t count, Millis timeout = Millis(10000)) {
        return CollectFrom(receiver_.get(), count, timeout, true);
    }
    // Returns as soon as count datagrams are in, or with fewer when the time is up, so callers
    // check the size. It cannot notice a surplus: a test that must rule one out has to look at the
    // socket afterwards.
    static std::vector<Datagram> CollectFrom(int fd, std::size_t count, Millis timeout,
                                             bool skipSearches = false) {
        std::vector<Datagram> out;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            // The timeout covers the whole collection and not each datagram, so a steady trickle,
            // or many skipped searches, cannot stretch it.
            auto left =
                std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            Datagram d;
            if (left.count() <= 0 || !UdpReceive(fd, &d, left)) {
                break;
            }
            if (!skipSearches || d.data.compare(0, 8, "M-SEARCH") != 0) {
                out.push_back(d);
            }
        }
        return out;
    }

    // Waits for a log line (the event that a search was handled without an
    // answer), then checks that nothing was sent to `fd`.
    void ExpectNoAnswer(LogCapture& log, const std::string& line, int fd) {
        // Waiting for the log line first is what gives the check after it its meaning: a socket
        // that is quiet before the search was handled would prove nothing.
        EXPECT_TRUE(PollUntil([&] { return log.Contains(line); })) << line;
        EXPECT_FALSE(Readable(fd, Millis(0)));
    }
    // The same for a datagram that discovery or, before it, the callback
    // handler's patterns turn away.
    void ExpectNotASearch(LogCapture& log, int fd) {
        EXPECT_TRUE(PollUntil([&] {
            return log.Contains("datagram is not a search") ||
                   log.Contains("UDP request matches no pattern");
        }));
        EXPECT_FALSE(Readable(fd, Millis(0)));
    }

    // Runs on the peer, because a request from the device's own address is refused. The -m 10 ends
    // a request that hangs after ten seconds.
    CommandResult Curl(const std::string& args) {
        return bed_->Peer().Exec("curl -s -m 10 " + args);
    }

    TempFolder folder_;
    // For downloaded bodies and scripts, kept out of the folder that is registered and served.
    TempFolder scratch_;
    Fd receiver_;
    cdd::RegisteredDeviceInfo device_;
};

TEST_F(DiscoveryNetnsTest, RegistrationWritesAFreshUdnAndRefusesBadFolders) {
    Register();
    EXPECT_EQ(0u, device_.udn.find("uuid:"));
    // Comparing the whole file shows that registration filled in the UDN and changed nothing else.
    EXPECT_EQ(DeviceDescriptionXml(device_.udn, kName),
              ReadFile(folder_.Path() + "/DeviceDescription.xml"));
    // The same UDN again adds nothing.
    cdd::RegisteredDeviceInfo again;
    // The file now holds the UDN written by the first registration, so the same folder counts as
    // the same device even under another URL. The call fails, but still reports the UDN.
    EXPECT_EQ(cdd::kDiscoveryFailed, cdd::RegisterDevice(folder_.Path(), "other.xml", again));
    EXPECT_EQ(device_.udn, again.udn);

    TempFolder bad;
    cdd::RegisteredDeviceInfo out;
    EXPECT_EQ(cdd::kDiscoveryDeviceMissing, cdd::RegisterDevice("", kDescriptionUrl, out));
    EXPECT_EQ(1, cdd::RegisterDevice(bad.Path(), kDescriptionUrl, out));  // no file
    ASSERT_TRUE(WriteFile(bad.Path() + "/DeviceDescription.xml",
                          "<root><device><deviceType>t</deviceType></device></root>"));
    // This description has a device type but no UDN, and the next one has a UDN but no device
    // type. Each alone is refused.
    EXPECT_EQ(cdd::kDiscoveryDeviceMissing, cdd::RegisterDevice(bad.Path(), "b.xml", out));
    ASSERT_TRUE(WriteFile(bad.Path() + "/DeviceDescription.xml",
                          "<root><device><UDN>uuid:b</UDN></device></root>"));
    EXPECT_EQ(cdd::kDiscoveryDeviceMissing, cdd::RegisterDevice(bad.Path(), "b.xml", out));
    EXPECT_EQ(1, cdd::StartDevice("uuid:unknown"));
    EXPECT_EQ(cdd::kDiscoveryDeviceMissing, cdd::UnRegisterDevice(99));
    // None of the registrations above announced anything; sending begins with StartDevice.
    EXPECT_FALSE(Readable(receiver_.get(), Millis(0)));
}

TEST_F(DiscoveryNetnsTest, StartSendsByeByeThenTwoAliveRoundsFromEveryAddress) {
    Register();
    ASSERT_EQ(0, cdd::StartDevice(device_.udn));
    // 2 * 5 * 2 = 20 datagrams of each kind, so 40 in all.
    const std::size_t perKind = 2 * kNtPerRound * 2;  // rounds x NT x interfaces
    std::vector<Datagram> got = Collect(2 * perKind);
    ASSERT_EQ(2 * perKind, got.size());

    const std::vector<std::string> nts = {"upnp:rootdevice", device_.udn, kDeviceType, kCdsType,
                                          kCmsType};
    std::map<std::string, int> byebye;  // "from nt" -> count
    std::map<std::string, int> alive;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Datagram& d = got[i];
        const std::vector<std::string> lines = Lines(d.data);
        const std::string nt = Header(d.data, "NT");
        // The notification for the UDN itself carries the bare UDN as its USN; every other target
        // gets the UDN, "::" and the target, as in uuid:x::upnp:rootdevice.
        const std::string usn = nt == device_.udn ? nt : device_.udn + "::" + nt;
        // The index decides what is expected, so this also checks the order: all 20 byebye
        // datagrams from both interfaces come before the first alive.
        if (i < perKind) {
            // Fatal, because the checks below index the lines. The seventh line is the empty one
            // that Lines() yields for the closing blank line.
            ASSERT_EQ(7u, lines.size()) << d.data;
            EXPECT_EQ("NOTIFY * HTTP/1.1", lines[0]);
            EXPECT_EQ("HOST: 239.255.255.250:1900", lines[1]);
            EXPECT_EQ(0u, lines[2].find("DATE: "));
            EXPECT_EQ("NTS: ssdp:byebye", lines[4]);
            EXPECT_EQ("USN: " + usn, lines[5]);
            ++byebye[d.from_ip + " " + nt];
        } else {
            ASSERT_EQ(10u, lines.size()) << d.data;
            EXPECT_EQ("NOTIFY * HTTP/1.1", lines[0]);
            EXPECT_EQ("HOST: 239.255.255.250:1900", lines[1]);
            EXPECT_EQ("CACHE-CONTROL: max-age=1800", lines[2]);
            EXPECT_EQ(0u, lines[3].find("DATE: "));
            // The location names the address that the datagram came from, so a listener on either
            // link gets a URL on its own link.
            EXPECT_EQ("LOCATION: http://" + d.from_ip + ":4004/desc/dev.xml", lines[4]);
            EXPECT_EQ("NTS: ssdp:alive", lines[6]);
            EXPECT_EQ("SERVER: KLP, UPnP/1.0, Corvita UPnP SDK/1.0", lines[7]);
            EXPECT_EQ("USN: " + usn, lines[8]);
            ++alive[d.from_ip + " " + nt];
        }
        EXPECT_EQ("", lines.back());
    }
    for (const char* from : {kWlanIp, kEthIp}) {
        for (const std::string& nt : nts) {
            // One per round. A target that was not announced from this address has no entry in the
            // map, which then reads as 0 and fails.
            EXPECT_EQ(2, byebye[std::string(from) + " " + nt]) << from << " " << nt;
            EXPECT_EQ(2, alive[std::string(from) + " " + nt]) << from << " " << nt;
        }
    }
    EXPECT_EQ(0, cdd::StopDevice(device_.udn));
    // A stop sends two byebye rounds, again 20 datagrams.
    got = Collect(perKind);
    ASSERT_EQ(perKind, got.size());
    for (const Datagram& d : got) {
        EXPECT_EQ("ssdp:byebye", Header(d.data, "NTS"));
    }
}

TEST_F(DiscoveryNetnsTest, FileTransferServerIsAnnouncedToBothGroups) {
    // The type is a setting; a value not of its form is refused.
    const std::string setting = "urn:schemas-example-org:device:FileTransferServer";
    EXPECT_EQ(1, cdd::SetFileTransferServerType("urn:schemas-example-org:device:Other"));
    // Set before the device is registered. The setting has no version; the description's device
    // type is the setting followed by ":1".
    ASSERT_EQ(0, cdd::SetFileTransferServerType(setting));
    std::string xml = ReadFile(folder_.Path() + "/DeviceDescription.xml");
    const std::string type = setting + ":1";
    xml.replace(xml.find(kDeviceType), std::strlen(kDeviceType), type);
    ASSERT_TRUE(WriteFile(folder_.Path() + "/DeviceDescription.xml", xml));
    for (const char* ip : {kPeerWlanIp, kPeerEthIp}) {
        ip_mreq m;
        ::inet_pton(AF_INET, cdd::kSsdpSecondGroup, &m.imr_multiaddr);
        ::inet_pton(AF_INET, ip, &m.imr_interface);
        // The receiver starts out in the SSDP group only. Without joining the second group on both
        // links it would see just half of the datagrams.
        ASSERT_EQ(0, ::setsockopt(receiver_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)));
    }
    Register();
    ASSERT_EQ(0, cdd::StartDevice(device_.udn));
    // The second group doubles the count: 2 * 5 * 2 * 2 = 40 for each kind, 80 in all.
    const std::size_t perKind = 2 * kNtPerRound * 2 * 2;  // rounds x NT x interfaces x groups
    std::vector<Datagram> got = Collect(2 * perKind);
    ASSERT_EQ(2 * perKind, got.size());
    std::map<std::string, int> count;  // "NTS HOST" -> datagrams
    for (const Datagram& d : got) {
        ++count[Header(d.data, "NTS") + " " + Header(d.data, "HOST")];
    }
    // 20 for each kind and group. The HOST header tells which group a datagram was meant for, as
    // the receiving socket is the same for both.
    const int each = static_cast<int>(perKind / 2);
    EXPECT_EQ(each, count["ssdp:byebye 239.255.255.250:1900"]);
    EXPECT_EQ(each, count["ssdp:byebye 239.255.255.177:1900"]);
    EXPECT_EQ(each, count["ssdp:alive 239.255.255.250:1900"]);
    EXPECT_EQ(each, count["ssdp:alive 239.255.255.177:1900"]);
}

TEST_F(DiscoveryNetnsTest, SearchIsAnsweredPerStFormFromTheArrivalAddressOnly) {
    RegisterAndStart();
    Fd searcher = PeerSearcher(kPeerWlanIp);
    struct Case {
        std::string st;
        std::vector<std::string> answers;
    };
    // ssdp:all brings one answer for each of the five targets; any other form brings a single
    // answer that repeats the ST it was asked for.
    const std::vector<Case> cases = {
        {"ssdp:all", {"upnp:rootdevice", device_.udn, kDeviceType, kCdsType, kCmsType}},
        {"upnp:rootdevice", {"upnp:rootdevice"}},
        {device_.udn, {device_.udn}},
        {kDeviceType, {kDeviceType}},
        {kCdsType, {kCdsType}},
        {kCmsType, {kCmsType}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.st);
        ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, Search(c.st)));
        std::vector<Datagram> got = CollectFrom(searcher.get(), c.answers.size(), Millis(10000));
        ASSERT_EQ(c.answers.size(), got.size());
        // A multiset, because the order of the answers is not fixed here, while a target answered
        // twice has to show as a difference.
        std::multiset<std::string> sts;
        for (const Datagram& d : got) {
            EXPECT_EQ(kWlanIp, d.from_ip);
            const std::string st = Header(d.data, "ST");
            sts.insert(st);
            // The date cannot be foreseen, so it is taken from the answer itself. Everything else
            // must match what FormSearchResponse builds for the address of the searched interface.
            EXPECT_EQ(cdd::FormSearchResponse(Header(d.data, "DATE"), kWlanIp, kHttpPort,
                                              kDescriptionUrl, st, device_.udn),
                      d.data);
        }
        EXPECT_EQ(std::multiset<std::string>(c.answers.begin(), c.answers.end()), sts);
    }
    LogCapture log;
    ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900,
                        Search("urn:schemas-upnp-org:service:Unknown:1")));
    ExpectNoAnswer(log, "__MSearchResponse failed for", searcher.get());
    // The group carries only the searches themselves (looped back to the
    // peer), no announcement.
    Datagram d;
    // Takes whatever is already queued without waiting. Answers go straight to the searcher, so a
    // search must put nothing on the group.
    while (UdpReceive(receiver_.get(), &d, Millis(0))) {
        EXPECT_EQ(0u, d.data.find("M-SEARCH")) << d.data;
    }
}

TEST_F(DiscoveryNetnsTest, SearchesThatGetNoAnswer) {
    RegisterAndStart();
    Fd searcher = PeerSearcher(kPeerWlanIp);
    // An address outside the device's subnet, put on the same link, so that its search does arrive
    // and is turned down for its source.
    ASSERT_TRUE(bed_->Peer().AddAddress("peer0", "10.99.0.2/24"));
    Fd foreign = PeerSearcher("10.99.0.2");
    {
        LogCapture log;
        ASSERT_TRUE(UdpSend(foreign.get(), kSsdpGroup, 1900, Search("ssdp:all")));
        ExpectNoAnswer(log, "outside the subnet", foreign.get());
    }
    {
        // Without an ST header the pattern does not select it ("HOST" is no
        // ST): the search never reaches discovery, while the next one does.
        LogCapture log;
        ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900,
                            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "
                            "\"ssdp:discover\"\r\nMX: 0\r\n\r\n"));
        // Serves as a marker: once this later search has its answer, the one without ST has been
        // dealt with too, and the missing log line says something.
        ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, Search("upnp:rootdevice")));
        EXPECT_EQ(1u, CollectFrom(searcher.get(), 1, Millis(10000)).size());
        EXPECT_FALSE(log.Contains("Search Target ST  creation failed"));
    }
    {
        // From the device's own address (this thread is in its namespace).
        LogCapture log;
        Fd self = UdpBind(kWlanIp, 0);
        in_addr local;
        ::inet_pton(AF_INET, kWlanIp, &local);
        ASSERT_EQ(0, ::setsockopt(self.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)));
        ASSERT_TRUE(UdpSend(self.get(), kSsdpGroup, 1900, Search("ssdp:all")));
        ExpectNoAnswer(log, "Local Device Discovery is disabled", self.get());
    }
    // From a port of its own: the same search from the same port within a
    // second is answered once.
    Fd again = PeerSearcher(kPeerWlanIp);
    ASSERT_TRUE(UdpSend(again.get(), kSsdpGroup, 1900, Search("upnp:rootdevice")));
    EXPECT_EQ(1u, CollectFrom(again.get(), 1, Millis(10000)).size());

    ASSERT_EQ(0, cdd::StopDevice(device_.udn));
    // Takes the two byebye rounds off the group, 2 * 5 * 2 = 20, and so also confirms that the
    // stop took effect before the next search.
    ASSERT_EQ(std::size_t(2 * kNtPerRound * 2), Collect(2 * kNtPerRound * 2).size());
    LogCapture log;
    ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, Search("ssdp:all")));
    ExpectNoAnswer(log, "description cannot be sent for", searcher.get());
}

TEST_F(DiscoveryNetnsTest, MxThreeIsAnsweredWithinAHundredMilliseconds) {
    RegisterAndStart();
    boost::shared_ptr<cdd::DiscoveryRequestListener> listener =
        cdd::DiscoveryRequestListener::GetInstance();
    Fd delayed = PeerSearcher(kPeerWlanIp);
    Fd prompt = PeerSearcher(kPeerWlanIp);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A different target in each round, since all three go out from one port and an equal
        // search would count as a repeat.
        const std::string st = round == 0 ? "ssdp:all" : round == 1 ? kCdsType : kCmsType;
        const std::size_t answers = round == 0 ? kNtPerRound : 1;
        ASSERT_TRUE(UdpSend(delayed.get(), kSsdpGroup, 1900, Search(st, 3)));
        // The old spread of 0-3 s would often miss this bound; the answer
        // now comes at once or within kMaxSearchAnswerSpread.
        EXPECT_EQ(answers, CollectFrom(delayed.get(), answers, Millis(2000)).size());
        // Reads the delay that the listener in this process chose, so the bound does not depend on
        // how busy the machine is. The two seconds above are only a limit for the arrival.
        EXPECT_LE(listener->LastScheduledDelay(), cdd::kMaxSearchAnswerSpread);
    }
    // A delayed answer holds no other search back.
    ASSERT_TRUE(UdpSend(delayed.get(), kSsdpGroup, 1900, Search("upnp:rootdevice", 3)));
    ASSERT_TRUE(UdpSend(prompt.get(), kSsdpGroup, 1900, Search("upnp:rootdevice", 0)));
    EXPECT_EQ(1u, CollectFrom(prompt.get(), 1, Millis(10000)).size());
    EXPECT_EQ(1u, CollectFrom(delayed.get(), 1, Millis(10000)).size());
}

TEST_F(DiscoveryNetnsTest, DescriptionScpdAndIconAreServedByteForByte) {
    // A registered icon whose path leads out of the folder through a link. The icons folder is
    // there already, made by SetUp.
    ASSERT_TRUE(::symlink("/etc/hostname", (folder_.Path() + "/icons/out.png").c_str()) == 0);
    ASSERT_TRUE(
        WriteFolder(folder_.Path(),
                    "<icon><mimetype>image/png</mimetype><url>/icons/out.png</url></icon>"
                    "<icon><mimetype>image/jpeg</mimetype><url>icons/gone.jpg</url></icon>"));
    Register();
    const std::string base = std::string("http://") + kWlanIp + ":4004/";
    const std::string out = scratch_.Path() + "/body";

    // Registered but not started: refused.
    EXPECT_EQ("400", Curl("-o /dev/null -w '%{http_code}' " + base + kDescriptionUrl).output);
    ASSERT_EQ(0, cdd::StartDevice(device_.udn));

    struct Case {
        std::string path;
        std::string file;
        std::string type;
    };
    // The third path shows that folders in front of a registered SCPD name do not matter. The file
    // served has a name of its own, unlike the URL.
    const std::vector<Case> cases = {
        {kDescriptionUrl, "DeviceDescription.xml", "text/xml; charset=\"utf-8\""},
        {"cds.xml", "ContentDirectory_1.xml", "text/xml; charset=\"utf-8\""},
        {"any/where/cms.xml", "ConnectionManager_1.xml", "text/xml; charset=\"utf-8\""},
        {"icons/sm.png", "icons/sm.png", "image/png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Headers go to standard output and the body to a file, so the binary icon can be compared
        // without passing through the command's captured text.
        CommandResult r = Curl("-D - -o " + out + " " + base + c.path);
        ASSERT_TRUE(r.ok()) << r.output;
        EXPECT_EQ(ReadFile(folder_.Path() + "/" + c.file), ReadFile(out));
        EXPECT_NE(std::string::npos, r.output.find("Content-Type: " + c.type + "\r\n")) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("Connection: close\r\n"));
    }
    // Only the first language counts, cut at its ';', so the control characters in the second
    // entry do not reach the response. The comparison below covers the whole head, including the
    // order of its lines.
    CommandResult head = Curl("-D - -o /dev/null -H 'Accept-Language: de-DE;q=0.9, <x>\x7f\x01' " +
                              base + kDescriptionUrl);
    const std::string text = ReadFile(folder_.Path() + "/DeviceDescription.xml");
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\n"
        "Content-Language: de-DE\r\n"
        "Content-Type: text/xml; charset=\"utf-8\"\r\n"
        "Content-Length: " +
            std::to_string(text.size()) +
            "\r\n"
            "Connection: close\r\n"
            "User-Agent: DLNADOC/1.50 ZEL_HHP_Den Shelf/1.0 UPnP/1.0\r\n"
            "Server: KLP, UPnP/1.0, Corvita UPnP SDK/1.0\r\n\r\n",
        head.output);
    // Puts the full URL into the request line in place of the path. The body must be the
    // description again; the file held the icon from the last case, so old content cannot pass for
    // it.
    CommandResult absolute =
        Curl("-o " + out + " --request-target " + base + kDescriptionUrl + " " + base);
    EXPECT_EQ(text, ReadFile(out));

    struct Refusal {
        std::string args;
        std::string code;
    };
    // curl resolves ".." by itself unless told --path-as-is, and the device would not see it. Only
    // the registered icon whose file is missing gives 404; unknown URLs, paths with "..", the link
    // out of the folder and a target without a path all give 400.
    const std::vector<Refusal> refusals = {
        {"--path-as-is " + base + "x/../cds.xml", "400"},
        {"--path-as-is " + base + "../../etc/icons/sm.png", "400"},
        {base + "icons/out.png", "400"},  // symlink out of the folder
        {base + "icons/gone.jpg", "404"},
        {base + "nothing.xml", "400"},
        {"--request-target http://10.77.0.1:4004 " + base, "400"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.args);
        EXPECT_EQ(r.code, Curl("-o /dev/null -w '%{http_code}' " + r.args).output);
    }
    // From the device itself: the 401 UPnP fault.
    CommandResult self = bed_->Device().Exec("curl -s -m 10 -D - " + base + kDescriptionUrl);
    EXPECT_EQ(0u, self.output.find("HTTP/1.1 401 Unauthorized\r\n"
                                   "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                                   "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\n"
                                   "CONNECTION: close\r\n"
                                   "CONTENT-LENGTH: 417\r\n\r\n<?xml"))
        << self.output;
    EXPECT_NE(std::string::npos, self.output.find("<errorCode>401</errorCode>"));
}

TEST_F(DiscoveryNetnsTest, FriendlyNameChangeRewritesTheFileAndReannounces) {
    RegisterAndStart();
    ASSERT_EQ(0, cdd::SetFriendlyName(device_.handlerId, "Hall Shelf", folder_.Path()));
    const std::size_t perKind = 2 * kNtPerRound * 2;
    std::vector<Datagram> got = Collect(2 * perKind);
    ASSERT_EQ(2 * perKind, got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // As with a first start, all 20 byebye datagrams must precede the 20 alive ones.
        EXPECT_EQ(i < perKind ? "ssdp:byebye" : "ssdp:alive", Header(got[i].data, "NTS"));
    }
    // The UDN is kept: a renamed device remains the same device to those who know it.
    EXPECT_EQ(DeviceDescriptionXml(device_.udn, "Hall Shelf"),
              ReadFile(folder_.Path() + "/DeviceDescription.xml"));
    std::string name;
    EXPECT_EQ(0, cdd::GetFriendlyName(device_.handlerId, name));
    EXPECT_EQ("Hall Shelf", name);
    // The name is also part of the User-Agent header, which must follow the change without a new
    // registration.
    CommandResult r = Curl("-D - http://10.77.0.1:4004/desc/dev.xml");
    EXPECT_NE(std::string::npos,
              r.output.find("User-Agent: DLNADOC/1.50 ZEL_HHP_Hall Shelf/1.0 UPnP/1.0\r\n"));
    EXPECT_NE(std::string::npos, r.output.find("<friendlyName>Hall Shelf</friendlyName>"));
}

TEST_F(DiscoveryNetnsTest, RenewalsFollowTheMaxAgeAndEndWithTheDevice) {
    ASSERT_TRUE(WriteFolder(folder_.Path(), "", "1"));  // renewed every 400 ms
    Register();
    ASSERT_EQ(0, cdd::StartDevice(device_.udn));
    const std::size_t perRound = 2 * kNtPerRound * 2;
    // 80 datagrams: 20 byebye and 20 alive from the start, then 40 more alive ones that only
    // renewals can bring. With the usual max-age of 1800 these would not come within the test's
    // time.
    std::vector<Datagram> got = Collect(4 * perRound);
    ASSERT_EQ(4 * perRound, got.size());
    for (std::size_t i = perRound; i < got.size(); ++i) {
        EXPECT_EQ("ssdp:alive", Header(got[i].data, "NTS"));
        EXPECT_EQ("max-age=1", Header(got[i].data, "CACHE-CONTROL"));
    }
    ASSERT_EQ(0, cdd::StopDevice(device_.udn));
    std::size_t byebyes = 0;
    // A renewal may have been sent just before the stop, so alive datagrams are allowed as long as
    // no byebye was seen. After the first byebye one more alive is a failure, as it would bring
    // the stopped device back for its listeners.
    while (byebyes < perRound) {
        Datagram d;
        ASSERT_TRUE(UdpReceive(receiver_.get(), &d, Millis(10000)));
        if (Header(d.data, "NTS") == "ssdp:byebye") {
            ++byebyes;
        } else {
            EXPECT_EQ(0u, byebyes) << "alive after the byebye";
        }
    }
    // Three renewal periods without an alive.
    EXPECT_FALSE(Readable(receiver_.get(), Millis(1200)));
}

TEST_F(DiscoveryNetnsTest, UnregisteredDeviceIsNeitherServedNorFound) {
    RegisterAndStart();
    // Replaces the whole User-Agent value, not just the name within it.
    ASSERT_EQ(0, cdd::SetUserAgent(device_.handlerId, "Agent/2.0"));
    CommandResult r = Curl("-D - -o /dev/null http://10.77.0.1:4004/desc/dev.xml");
    EXPECT_NE(std::string::npos, r.output.find("User-Agent: Agent/2.0\r\n")) << r.output;
    ASSERT_EQ(0, cdd::UnRegisterDevice(device_.handlerId));
    EXPECT_NE("200",
              Curl("-o /dev/null -w '%{http_code}' http://10.77.0.1:4004/desc/dev.xml").output);
    std::string name;
    // The id is no longer known once the device is unregistered, and is not taken for another
    // device.
    EXPECT_EQ(cdd::kDiscoveryDeviceMissing, cdd::GetFriendlyName(device_.handlerId, name));
    Fd searcher = PeerSearcher(kPeerWlanIp);
    LogCapture log;
    ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, Search("ssdp:all")));
    ExpectNoAnswer(log, "SendMsearchResponse failed!", searcher.get());
}

TEST_F(DiscoveryNetnsTest, LeavingTheSecondGroupKeepsSsdpOnItsPort) {
    // Lists the groups of one interface's multicast servers; the cast passes over the servers of
    // other kinds. A multiset keeps duplicates, so a group joined twice on an interface would
    // show.
    auto groupsOn = [](const std::string& interfaceName) {
        std::multiset<std::string> groups;
        for (const auto& server : nl::ServerManager::GetInstance()->GetServers()) {
            auto* multicast = dynamic_cast<nl::MulticastServer*>(server.get());
            if (multicast != nullptr && server->GetInterfaceName() == interfaceName) {
                groups.insert(multicast->GetGroup());
            }
        }
        return groups;
    };
    const std::multiset<std::string> ssdpOnly{kSsdpGroup};
    ASSERT_EQ(0, cdd::ConfigureSecondGroup(1900, true));
    EXPECT_EQ((std::multiset<std::string>{kSsdpGroup, cdd::kSsdpSecondGroup}), groupsOn("wlan0"));
    // Both groups use the same port, so leaving one must not take the other's server away.
    ASSERT_EQ(0, cdd::ConfigureSecondGroup(1900, false));
    EXPECT_EQ(ssdpOnly, groupsOn("wlan0"));
    EXPECT_EQ(ssdpOnly, groupsOn("eth1"));

    RegisterAndStart();
    Fd searcher = PeerSearcher(kPeerWlanIp);
    ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, Search("upnp:rootdevice")));
    EXPECT_EQ(1u, CollectFrom(searcher.get(), 1, Millis(10000)).size());

    // An interface that comes back gets the SSDP group once, and not the
    // group that was left.
    ASSERT_TRUE(bed_->Device().LinkDown("eth1"));
    // Waits until the old servers are gone. Otherwise the wait after LinkUp could be satisfied by
    // them before the interface had come back.
    ASSERT_TRUE(PollUntil([&] { return groupsOn("eth1").empty(); }));
    ASSERT_TRUE(bed_->Device().LinkUp("eth1"));
    ASSERT_TRUE(PollUntil([&] { return !groupsOn("eth1").empty(); }));
    EXPECT_EQ(ssdpOnly, groupsOn("eth1"));
    // And the device is announced on it again.
    bool aliveOnEth = false;
    // The start's datagrams were already collected, so an alive that names the eth1 address must
    // be a new one. Others on the way are skipped, and the count bounds the loop.
    for (int i = 0; i < 200 && !aliveOnEth; ++i) {
        Datagram d;
        ASSERT_TRUE(UdpReceive(receiver_.get(), &d, Millis(10000)));
        aliveOnEth = Header(d.data, "NTS") == "ssdp:alive" &&
                     Header(d.data, "LOCATION") == "http://10.78.0.1:4004/desc/dev.xml";
    }
    EXPECT_TRUE(aliveOnEth);
}

TEST_F(DiscoveryNetnsTest, GupnpControlPointDiscoversTheDevice) {
    RegisterAndStart();
    const std::string script = scratch_.Path() + "/cp.py";
    // A control point built on the GUPnP library. It ends at the first root device whose
    // description it could fetch, or after 20 seconds, and then the FOUND line is missing from the
    // output.
    ASSERT_TRUE(WriteFile(script, R"PY(
import sys, gi
gi.require_version('GUPnP', '1.6')
from gi.repository import GLib, GUPnP
loop = GLib.MainLoop()
ctx = GUPnP.Context.new('peer0', 0)
cp = GUPnP.ControlPoint.new(ctx, 'upnp:rootdevice')
def found(cp, proxy):
    print('FOUND', proxy.get_udn(), proxy.get_friendly_name(), proxy.get_device_type())
    loop.quit()
cp.connect('device-proxy-available', found)
cp.set_active(True)
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
)PY"));
    // Standard error is joined to the output, so that a missing module or a script error shows in
    // the failure message.
    CommandResult r = bed_->Peer().Exec("/usr/bin/python3 " + script + " 2>&1");
    EXPECT_NE(std::string::npos,
              r.output.find("FOUND " + device_.udn + " " + kName + " " + kDeviceType))
        << r.output;
    // gssdp-discover searches with MX 3: our answer may take up to 3 s.
    CommandResult ssdp = bed_->Peer().Exec("gssdp-discover -i peer0 -n 4 -t upnp:rootdevice 2>&1");
    EXPECT_NE(std::string::npos, ssdp.output.find(device_.udn + "::upnp:rootdevice"))
        << ssdp.output;
    EXPECT_NE(std::string::npos, ssdp.output.find("http://10.77.0.1:4004/desc/dev.xml"));
}

TEST_F(DiscoveryNetnsTest, AddressChangeReannouncesOnTheNewAddressOnly) {
    RegisterAndStart();
    ASSERT_TRUE(bed_->WlanChangeAddress("10.77.0.1/24", "10.77.0.5/24"));
    // Byebye and alive again; the old address is never a LOCATION.
    bool sawNewAlive = false;
    // How many datagrams the change produces is not fixed, so the loop runs until the first alive
    // with the new address, at most 200 datagrams. Byebye messages are passed over, as they carry
    // no LOCATION.
    for (int i = 0; i < 200 && !sawNewAlive; ++i) {
        Datagram d;
        ASSERT_TRUE(UdpReceive(receiver_.get(), &d, Millis(10000)));
        if (Header(d.data, "NTS") == "ssdp:alive") {
            EXPECT_EQ(std::string::npos, d.data.find("10.77.0.1:")) << d.data;
            sawNewAlive = d.data.find("LOCATION: http://10.77.0.5:4004/") != std::string::npos;
        }
    }
    EXPECT_TRUE(sawNewAlive);
    Fd searcher = PeerSearcher(kPeerWlanIp);
    ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, Search("upnp:rootdevice")));
    std::vector<Datagram> got = CollectFrom(searcher.get(), 1, Millis(10000));
    ASSERT_EQ(1u, got.size());
    // Search answers are built apart from the announcements, so the new address is checked in them
    // as well.
    EXPECT_EQ("http://10.77.0.5:4004/desc/dev.xml", Header(got[0].data, "LOCATION"));
}

TEST_F(DiscoveryNetnsTest, OnlyRealSearchesAreAnswered) {
    RegisterAndStart();
    const std::string host = "HOST: 239.255.255.250:1900\r\n";
    const std::string man = "MAN: \"ssdp:discover\"\r\n";
    // Every token of the search pattern in a header value, which routing
    // must not take for the fields themselves.
    const std::string tokens = "X-Note: M-SEARCH * HTTP/1.1 HOST MX ST MAN\r\n";
    struct Row {
        const char* name;
        std::string datagram;
        std::size_t answers;
    };
    // Method, version, header names and the MAN value are accepted in any case. The rows with 0
    // answers each miss one thing a search needs, though most of them carry all its words
    // elsewhere in the text.
    const std::vector<Row> rows = {
        {"search",
         "M-SEARCH * HTTP/1.1\r\n" + host + man + "MX: 0\r\nST: ssdp:all\r\n" + tokens + "\r\n",
         kNtPerRound},
        {"lower case",
         "m-search * http/1.1\r\nhost: 239.255.255.250:1900\r\nman: \"ssdp:discover\"\r\nmx: 0\r\n"
         "st: upnp:rootdevice\r\n\r\n",
         1},
        {"mixed case",
         "M-Search * Http/1.1\r\n" + host + "Man: \"SSDP:discover\"\r\nMx: 0\r\nSt: " + kCdsType +
             "\r\n\r\n",
         1},
        {"ST: ssdp:all from another port",
         "M-SEARCH * HTTP/1.1\r\n" + host + man + "MX: 1\r\nST: ssdp:all\r\n\r\n", kNtPerRound},
        {"wrong MAN",
         "M-SEARCH * HTTP/1.1\r\n" + host + "MAN: \"ssdp:alive\"\r\nMX: 0\r\nST: ssdp:all\r\n" +
             tokens + "\r\n",
         0},
        {"no MAN", "M-SEARCH * HTTP/1.1\r\n" + host + "MX: 0\r\nST: ssdp:all\r\n" + tokens + "\r\n",
         0},
        {"NOTIFY mentioning ssdp:discover and ST",
         "NOTIFY * HTTP/1.1\r\n" + host + "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n" + man +
             "ST: ssdp:all\r\nMX: 0\r\n" + tokens + "\r\n",
         0},
        {"HTTP/1.1 200 OK response",
         "HTTP/1.1 200 OK\r\n" + man + "ST: ssdp:all\r\nEXT: \r\nMX: 0\r\n" + host + tokens +
             "\r\n",
         0},
        {"HOST but no ST", "M-SEARCH * HTTP/1.1\r\n" + host + man + "MX: 0\r\n\r\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A socket of its own per row: no row is a repeat of another.
        Fd searcher = PeerSearcher(kPeerWlanIp);
        LogCapture log;
        ASSERT_TRUE(UdpSend(searcher.get(), kSsdpGroup, 1900, row.datagram));
        if (row.answers == 0) {
            // Such a datagram can be turned away in two places, by the patterns or by discovery
            // itself, and either log line will do.
            ExpectNotASearch(log, searcher.get());
        } else {
            EXPECT_EQ(row.answers, CollectFrom(searcher.get(), row.answers, Millis(10000)).size());
        }
    }
}

TEST_F(DiscoveryNetnsTest, SearchFloodSendsBackLessThanItBrings) {
    RegisterAndStart();
    // A second source on the link (as a forged address would be) and a
    // normal client that searches after the flood.
    ASSERT_TRUE(bed_->Peer().AddAddress("peer0", "10.77.0.3/24"));
    ASSERT_TRUE(bed_->Peer().AddAddress("peer0", "10.77.0.4/24"));
    Fd first = PeerSearcher(kPeerWlanIp);
    Fd second = PeerSearcher("10.77.0.3");
    Fd normal = PeerSearcher("10.77.0.4");
    // Every answerable target in turn, so the flood is not only repeats.
    const std::vector<std::string> targets = {"ssdp:all",  "upnp:rootdevice", device_.udn,
                                              kDeviceType, kCdsType,          kCmsType};
    // From each of two sources, so 4000 searches in all.
    constexpr int kFloodPerSource = 2000;
    std::size_t bytesIn = 0;
    for (int i = 0; i < kFloodPerSource; ++i) {
        for (int fd : {first.get(), second.get()}) {
            // Both sources send the same search in each step and go through the six targets in
            // turn; each target comes back every sixth step.
            const std::string search = Search(targets[i % targets.size()]);
            ASSERT_TRUE(UdpSend(fd, kSsdpGroup, 1900, search));
            bytesIn += search.size();
        }
    }
    // Searches are handled in arrival order: once the normal client has
    // its answer, the flood has been handled too. Its search may be lost
    // while the flood still fills the buffers, so it searches again (once
    // a second, as a control point would).
    bool served = false;
    for (int attempt = 0; attempt < 30 && !served; ++attempt) {
        ASSERT_TRUE(UdpSend(normal.get(), kSsdpGroup, 1900, Search("upnp:rootdevice")));
        // The answer to an earlier attempt counts too, since any datagram on this socket means
        // that the client was served.
        served = !CollectFrom(normal.get(), 1, Millis(1000)).empty();
    }
    EXPECT_TRUE(served);
    std::size_t bytesOut = 0;
    std::size_t answers = 0;
    for (int fd : {first.get(), second.get()}) {
        Datagram d;
        // Reads until the socket has been quiet for a second, so delayed answers are counted as
        // well.
        while (UdpReceive(fd, &d, Millis(1000))) {
            bytesOut += d.data.size();
            ++answers;
        }
    }
    // Compares payload bytes of the two flooding sources only; the normal client's searches and
    // answers are in neither sum.
    const double ratio = static_cast<double>(bytesOut) / static_cast<double>(bytesIn);
    RecordProperty("bytes_in", static_cast<int>(bytesIn));
    RecordProperty("bytes_out", static_cast<int>(bytesOut));
    std::printf("flood: %zu bytes in, %zu bytes out in %zu answers (%.3f)\n", bytesIn, bytesOut,
                answers, ratio);
    // With no answers at all the ratio would be 0 and pass, so this makes sure that the limit
    // still lets some through.
    EXPECT_GT(answers, 0u);
    EXPECT_LE(ratio, 0.6);
}

TEST_F(DiscoveryNetnsTest, UnregisteringAStartedDeviceSaysByeBye) {
    RegisterAndStart();
    // No StopDevice before it: unregistering has to send the farewell itself, or listeners would
    // keep the device until its max-age runs out.
    ASSERT_EQ(0, cdd::UnRegisterDevice(device_.handlerId));
    const std::size_t perKind = 2 * kNtPerRound * 2;  // rounds x NT x interfaces
    std::vector<Datagram> got = Collect(perKind);
    ASSERT_EQ(perKind, got.size());
    for (const Datagram& d : got) {
        EXPECT_EQ("ssdp:byebye", Header(d.data, "NTS"));
        // Comparing only the start covers both USN forms, the bare UDN and the UDN followed by
        // "::" and a target.
        EXPECT_EQ(0u, Header(d.data, "USN").find(device_.udn));
    }
}

TEST_F(DiscoveryNetnsTest, SendAliveAnnouncesOnlyAStartedDevice) {
    Register();
    EXPECT_EQ(cdd::kDiscoveryNotStarted, cdd::SendAlive(device_.handlerId));
    // SendAlive sends before it returns: nothing went out.
    EXPECT_FALSE(Readable(receiver_.get(), Millis(0)));
    ASSERT_EQ(0, cdd::StartDevice(device_.udn));
    ASSERT_EQ(std::size_t(4 * kNtPerRound * 2), Collect(4 * kNtPerRound * 2).size());
    EXPECT_EQ(0, cdd::SendAlive(device_.handlerId));
    std::vector<Datagram> got = Collect(2 * kNtPerRound * 2);
    // One call sends two alive rounds, 2 * 5 * 2 = 20 datagrams, and no byebye before them.
    ASSERT_EQ(std::size_t(2 * kNtPerRound * 2), got.size());
    for (const Datagram& d : got) {
        EXPECT_EQ("ssdp:alive", Header(d.data, "NTS"));
    }
    ASSERT_EQ(0, cdd::StopDevice(device_.udn));
    ASSERT_EQ(std::size_t(2 * kNtPerRound * 2), Collect(2 * kNtPerRound * 2).size());
    // After a stop the answer is the same as before the first start, although the device is still
    // registered.
    EXPECT_EQ(cdd::kDiscoveryNotStarted, cdd::SendAlive(device_.handlerId));
    EXPECT_FALSE(Readable(receiver_.get(), Millis(0)));
}

TEST_F(DiscoveryNetnsTest, WithNoInterfaceUpStartStopAndTerminateReportFailure) {
    Register();
    ASSERT_TRUE(bed_->WlanDown());
    ASSERT_TRUE(bed_->Device().LinkDown("eth1"));
    // The network layer learns of the links going down some time after the commands return. A
    // start before that could still find an interface to send on.
    ASSERT_TRUE(PollUntil([] {
        std::vector<nl::NetInfo> active;
        nl::GetActiveSelectedNetworkInterfaces(&active);
        return active.empty();
    }));
    EXPECT_EQ(cdd::kDiscoveryFailed, cdd::StartDevice(device_.udn));
    // With no interface there is nowhere to send a byebye, and both stop and terminate report that
    // with their own code, apart from the one for a failed start.
    EXPECT_EQ(cdd::kDiscoveryByeByeFailed, cdd::StopDevice(device_.udn));
    EXPECT_EQ(cdd::kDiscoveryByeByeFailed, cdd::Terminate());
}

TEST_F(DiscoveryNetnsTest, TerminateSaysByeByeForEveryDeviceWhenOneFails) {
    // The first device has an empty service type: its byebye rounds fail.
    TempFolder broken;
    ASSERT_TRUE(WriteFolder(broken.Path(), ""));
    std::string xml = ReadFile(broken.Path() + "/DeviceDescription.xml");
    // Blanks the text of one service type and leaves its element in place, so the description
    // still registers.
    xml.replace(xml.find(kCmsType), std::strlen(kCmsType), "");
    ASSERT_TRUE(WriteFile(broken.Path() + "/DeviceDescription.xml", xml));
    cdd::RegisteredDeviceInfo failing;
    // Registered first, so that its failure comes up while the other device is still to be dealt
    // with.
    ASSERT_EQ(0, cdd::RegisterDevice(broken.Path(), "broken.xml", failing));
    // The second renews every 400 ms.
    ASSERT_TRUE(WriteFolder(folder_.Path(), "", "1"));
    cdd::RegisteredDeviceInfo second;
    ASSERT_EQ(0, cdd::RegisterDevice(folder_.Path(), kDescriptionUrl, second));
    ASSERT_EQ(0, cdd::StartDevice(second.udn));
    const std::string base = std::string("http://") + kWlanIp + ":4004/";
    // Shows that the URL is served before Terminate, without which the refusal at the end would
    // prove little.
    EXPECT_EQ("200", Curl("-o /dev/null -w '%{http_code}' " + base + kDescriptionUrl).output);

    // The failure of one device must show in the result, but must not end the work early for the
    // other.
    EXPECT_EQ(cdd::kDiscoveryByeByeFailed, cdd::Terminate());
    const std::size_t perKind = 2 * kNtPerRound * 2;
    std::size_t byebyes = 0;
    while (byebyes < perKind) {
        Datagram d;
        ASSERT_TRUE(UdpReceive(receiver_.get(), &d, Millis(10000))) << byebyes;
        if (Header(d.data, "NTS") == "ssdp:byebye" && Header(d.data, "USN").find(second.udn) == 0) {
            ++byebyes;
        }
    }
    // Its renewals ended: three periods without an alive of it.
    Datagram d;
    while (UdpReceive(receiver_.get(), &d, Millis(1200))) {
        EXPECT_NE("ssdp:alive", Header(d.data, "NTS")) << d.data;
    }
    // Its patterns are gone: the request matches nothing.
    CommandResult r = Curl("-D - -o /dev/null " + base + kDescriptionUrl);
    EXPECT_EQ(0u, r.output.find("HTTP/1.0 400 Bad Request ")) << r.output;
}

TEST_F(DiscoveryNetnsTest, OnlyGetAndHeadAreTakenForTheDescriptionUrls) {
    RegisterAndStart();
    const std::string base = std::string("http://") + kWlanIp + ":4004/";
    struct Case {
        std::string args;
        std::string statusLine;
    };
    // The status line with HTTP/1.0 and a space at its end is the one expected for a request that
    // no pattern matches, so it also shows that the description listener was not asked.
    const std::vector<Case> cases = {
        // A POST mentioning an SCPD or icon URL is not the description
        // listener's: nothing else is registered here, so it matches
        // nothing.
        {"-X POST -H 'X-Ref: /cds.xml' -d x " + base + "cds/control", "HTTP/1.0 400 Bad Request "},
        {"-X POST -H 'X-Ref: /icons/sm.png' -d x " + base + "cms/control",
         "HTTP/1.0 400 Bad Request "},
        {"-X POST -d x " + base + "cds.xml", "HTTP/1.0 400 Bad Request "},
        // Nor one that carries "GET " in a header: patterns match the
        // request line's method, never a header value.
        {"-X POST -H 'X-Ref: GET /cds.xml' -d x " + base + "cds/control",
         "HTTP/1.0 400 Bad Request "},
        {base + "cds.xml", "HTTP/1.1 200 OK"},
        {base + "icons/sm.png", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult r = Curl("-D - -o /dev/null " + c.args);
        EXPECT_EQ(0u, r.output.find(c.statusLine + "\r\n")) << r.output;
    }
    // HEAD gets the GET answer's head and nothing more.
    for (const std::string path : {"desc/dev.xml", "cds.xml", "icons/sm.png"}) {
        SCOPED_TRACE(path);
        // Uses plain sockets so that every byte is seen: anything sent after the head of a HEAD
        // answer would count as a difference.
        std::string answers[2];
        const char* methods[2] = {"GET", "HEAD"};
        for (int i = 0; i < 2; ++i) {
            Fd c = PeerTcpConnect(kWlanIp, kHttpPort);
            ASSERT_TRUE(c.ok());
            ASSERT_TRUE(SendAll(c.get(), std::string(methods[i]) + " /" + path +
                                             " HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n"));
            // Reading to the end of the connection gets the complete answer, as the device closes
            // after each one.
            answers[i] = ReadUntilClosed(c.get());
        }
        const std::size_t headEnd = answers[0].find("\r\n\r\n");
        ASSERT_NE(std::string::npos, headEnd);
        EXPECT_EQ(0u, answers[0].find("HTTP/1.1 200 OK\r\n"));
        // The 4 takes in the blank line that ends the head. Equality means that HEAD names the
        // same Content-Length as GET although no body follows.
        EXPECT_EQ(answers[0].substr(0, headEnd + 4), answers[1]);
    }
}

// Fails every request it is given.
class ThrowingDescriptionListener : public cdd::DescriptionRequestListener {
  public:
    ThrowingDescriptionListener() = default;

  protected:
    // Replaces the step that would write the response, so the exception leaves before any answer
    // was sent. The code that calls it has to catch it; one that escaped from a thread would end
    // the whole process.
    void Serve(const boost::shared_ptr<vrx_upnp::utils::HTTPInfo>&, void*, bool&) override {
        throw std::runtime_error("made-up failure");
    }
};

TEST_F(DiscoveryNetnsTest, ADescriptionRequestThatThrowsIsAnswered500) {
    int id = -1;
    boost::shared_ptr<cdd::DescriptionRequestListener> listener(new ThrowingDescriptionListener());
    // Registers the listener directly with the network layer, for a URL of its own, so no device
    // is needed. The id is kept to take it out again.
    ASSERT_EQ(0, nl::RegisterTCPRequestListener({"GET ,/boom.xml"}, listener, id));
    CommandResult r = Curl(std::string("-D - -o /dev/null http://") + kWlanIp + ":4004/boom.xml");
    EXPECT_EQ(0u, r.output.find("HTTP/1.1 500 Internal Server Error\r\n")) << r.output;
    EXPECT_EQ(0, nl::UnRegisterRequestListener(id));
}

}  // namespace
