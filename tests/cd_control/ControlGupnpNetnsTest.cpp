// test-labels: threaded netns
#include "cd_control/CDControlApi.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cd_discovery/CDDiscoveryApi.h"
#include "tests/cd_control/ControlTestbed.h"
#include "tests/cd_discovery/DescriptionFixture.h"

// A real control point (GUPnP through its Python bindings) in the peer
// namespace finds the device, invokes an action and subscribes to events.
namespace {

using namespace vrx_test;
namespace cc = vrx_upnp::cd_control;
namespace cdd = vrx_upnp::cd_discovery;

// Python program that the test runs as the control point. It acts on only the first proxy it finds
// and keeps it referenced in a list. Browse is called and its result printed before the
// subscription is switched on, so the RESULT or ACTION-ERROR line comes ahead of the EVENT lines.
// The loop ends after the third event or after 20 seconds, so a lost event shows up as a failed
// comparison instead of a hang.
const char kScript[] = R"PY(
import sys, gi
gi.require_version('GUPnP', '1.6')
from gi.repository import GLib, GObject, GUPnP
loop = GLib.MainLoop()
ctx = GUPnP.Context.new('peer0', 0)
cp = GUPnP.ControlPoint.new(ctx, 'urn:schemas-upnp-org:service:ContentDirectory:1')
events = []
proxies = []
def notified(proxy, variable, value, *args):
    events.append(value)
    print('EVENT', variable, value, flush=True)
    if len(events) == 3:
        loop.quit()
def found(cp, proxy):
    if proxies:
        return
    proxies.append(proxy)
    names = ['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount', 'SortCriteria']
    values = []
    for v in ['0', 'BrowseMetadata', '*']:
        g = GObject.Value(GObject.TYPE_STRING); g.set_string(v); values.append(g)
    for v in [0, 1]:
        g = GObject.Value(GObject.TYPE_UINT); g.set_uint(v); values.append(g)
    g = GObject.Value(GObject.TYPE_STRING); g.set_string(''); values.append(g)
    action = GUPnP.ServiceProxyAction.new_from_list('Browse', names, values)
    try:
        proxy.call_action(action, None)
        ok, out = action.get_result_list(['Result', 'NumberReturned'],
                                         [GObject.TYPE_STRING, GObject.TYPE_UINT])
        print('RESULT', ok, out[0], out[1], flush=True)
    except GLib.Error as e:
        print('ACTION-ERROR', e.code, e.message, flush=True)
    proxy.add_notify('SystemUpdateID', GObject.TYPE_UINT, notified)
    proxy.set_subscribed(True)
cp.connect('service-proxy-available', found)
cp.set_active(True)
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
)PY";

class ControlGupnpNetnsTest : public ControlTestbed {
  protected:
    void SetUp() override {
        ControlTestbed::SetUp();
        // A fatal assertion or a skip in the base SetUp returns from that function only, so both
        // states are checked before more is built on it.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, vrx_upnp::network_layer::ConfigureUPnPMulticastServer(1900, true));
        ASSERT_EQ(0, cdd::Initialize());
        // Set straight after Initialize succeeds: TearDown runs even when a later assertion here
        // fails, and must then call Terminate.
        discovery_ = true;
        // The description has to be on disk before its folder is registered; StartDevice then
        // takes the udn that registration filled in.
        ASSERT_TRUE(WriteFile(folder_.Path() + "/DeviceDescription.xml",
                              DeviceDescriptionXml("", "Test Shelf")));
        cdd::RegisteredDeviceInfo device;
        ASSERT_EQ(0, cdd::RegisterDevice(folder_.Path(), "desc/dev.xml", device));
        ASSERT_EQ(0, cdd::StartDevice(device.udn));
    }
    // Joins the sender first, because its thread calls into cd_control and destroying a joinable
    // std::thread would end the process. Discovery stops next and the base comes down last, the
    // reverse of SetUp.
    void TearDown() override {
        if (events_.joinable()) {
            events_.join();
        }
        if (discovery_) {
            cdd::Terminate();
        }
        ControlTestbed::TearDown();
    }

    TempFolder folder_;
    TempFolder scratch_;
    bool discovery_ = false;
    std::thread events_;
};

TEST_F(ControlGupnpNetnsTest, ControlPointInvokesAnActionAndReceivesEventsInOrder) {
    ASSERT_EQ(1,
              cc::AddActionRequestHandler(
                  "uuid:device-1", "/cds/control", kCdsType,
                  [](const std::string& name, const std::string&,
                     const std::vector<boost::shared_ptr<cc::StrArgument>>& args,
                     boost::shared_ptr<cc::stCpDeviceDetails>, const std::string&, const int& id) {
                      std::string objectId;
                      // Arguments are searched by name, so their order does not matter. The script
                      // sends ObjectID 0, which makes the Result "object 0".
                      for (const auto& a : args) {
                          if (a->name == "ObjectID") {
                              objectId = a->value;
                          }
                      }
                      cc::SendActionResponse(
                          200, "",
                          "<u:" + name + "Response xmlns:u=\"" + kCdsType + "\"><Result>object " +
                              objectId +
                              "</Result><NumberReturned>1</NumberReturned><TotalMatches>1"
                              "</TotalMatches><UpdateID>0</UpdateID></u:" +
                              name + "Response>",
                          id);
                  }));
    auto propertySet = [](int id) {
        return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
               "<SystemUpdateID>" +
               std::to_string(id) + "</SystemUpdateID></e:property></e:propertyset>";
    };
    ASSERT_EQ(1, cc::RegisterServiceForSubscribe(
                     "uuid:device-1", "/cds/event", "cds",
                     [&](const std::string& ip, const int& port, const std::string& sid,
                         const std::string& path, const std::string&) {
                         // The thread stays joinable until TearDown joins it, even when its work
                         // is done. Assigning over a joinable thread would terminate the program.
                         if (events_.joinable()) {
                             return;  // one subscriber is enough
                         }
                         // Each event is answered before the next goes out,
                         // so they arrive in order.
                         events_ = std::thread([=] {
                             // Runs on the new thread so that the callback need not wait for three
                             // synchronous sends. The [=] capture copies the address, the SID and
                             // propertySet, since the callback's references may not outlive the
                             // call.
                             cc::SendSyncSingleEvent(ip, port, sid, propertySet(10), path,
                                                     "/cds/event");
                             cc::SendSyncMulticastEvent("dev", propertySet(11), "/cds/event");
                             cc::SendSyncMulticastEvent("dev", propertySet(12), "/cds/event");
                         });
                     }));
    const std::string script = scratch_.Path() + "/cp.py";
    ASSERT_TRUE(WriteFile(script, kScript));
    // Stderr is folded into the output so that a Python traceback appears in the failure text.
    CommandResult r = bed_->Peer().Exec("/usr/bin/python3 " + script + " 2>&1");
    EXPECT_NE(std::string::npos, r.output.find("RESULT True object 0 1\n")) << r.output;
    // One search for all three lines checks order as well as presence: 10 is the single event, 11
    // and 12 are the multicasts.
    EXPECT_NE(std::string::npos, r.output.find("EVENT SystemUpdateID 10\nEVENT SystemUpdateID 11\n"
                                               "EVENT SystemUpdateID 12\n"))
        << r.output;
}

}  // namespace
