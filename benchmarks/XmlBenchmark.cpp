// Parse-and-walk cost of the two documents the device framework reads most:
// a device description and a SOAP Browse request. Reports throughput and
// heap allocations per document (counted by the operator new below, which
// replaces the global one in this binary only).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "utils/EmXmlParser.h"
#include "utils/MakeDomTree.h"
#include "utils/XmlParser.h"

namespace {

// Routes ordinary new and delete through malloc and free while one atomic counter tallies the
// requests, then times two ways of reading the same XML texts. Each timing function samples the
// counter just before its loop and passes on the growth, so the counter is never reset. One way
// goes through the access layer and a depth-first walk; the other only builds and frees the tree.
// The texts are built on first use, before the counter is sampled, so their own allocations stay
// out of the result.
std::atomic<long> g_allocations{0};

void* CountedAlloc(std::size_t n) {
    // Relaxed order is enough because no other data is published through the counter. A request is
    // counted before malloc runs, so a failed one counts too.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operator new would take for exhaustion.
    return std::malloc(n == 0 ? 1 : n);
}

// Out of line, so the compiler does not pair a visible free() with new.
[[gnu::noinline]] void Release(void* p) noexcept {
    std::free(p);
}

}  // namespace

// Memory from here goes back through free(), so the delete forms are replaced as well. The
// std::align_val_t forms are not, so over-aligned allocations bypass the counter, as does a direct
// malloc call.
void* operator new(std::size_t n) {
    void* p = CountedAlloc(n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return CountedAlloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return CountedAlloc(n);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

namespace {

using namespace vrx_upnp::utils;

// The arguments go into the markup unescaped, so they must already be valid XML text. The type
// carries the version: "ContentDirectory:1" ends the serviceType, while the name
// "ContentDirectory" gives /upnp/ContentDirectory.xml.
std::string Service(const char* type, const char* id, const char* name) {
    return std::string("      <service>\n        <serviceType>urn:schemas-upnp-org:service:") +
           type + "</serviceType>\n        <serviceId>urn:upnp-org:serviceId:" + id +
           "</serviceId>\n        <SCPDURL>/upnp/" + name + ".xml</SCPDURL>\n" +
           "        <controlURL>/upnp/control/" + name + "</controlURL>\n" +
           "        <eventSubURL>/upnp/event/" + name + "</eventSubURL>\n      </service>\n";
}

std::string Icon(const char* mime, int size, int depth, const char* file) {
    std::string s = std::to_string(size);
    return std::string("      <icon>\n        <mimetype>") + mime + "</mimetype>\n        <width>" +
           s + "</width>\n        <height>" + s + "</height>\n        <depth>" +
           std::to_string(depth) + "</depth>\n        <url>/icons/" + file + "</url>\n" +
           "      </icon>\n";
}

// A media server's root device: four icons, three services (about 3 KiB).
const std::string& DeviceDescription() {
    // A function-local static is built once and lives until exit, so the returned reference stays
    // valid and later calls allocate nothing.
    static const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
        "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
        "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n  </specVersion>\n"
        "  <device>\n"
        "    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
        "    <dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50"
        "</dlna:X_DLNADOC>\n"
        "    <friendlyName>Living Room Phone</friendlyName>\n"
        "    <manufacturer>Tessaryn</manufacturer>\n"
        "    <manufacturerURL>http://www.example.com/</manufacturerURL>\n"
        "    <modelDescription>Media sharing on the phone</modelDescription>\n"
        "    <modelName>Tessaryn Media Server</modelName>\n"
        "    <modelNumber>1.0</modelNumber>\n"
        "    <modelURL>http://www.example.com/media-server</modelURL>\n"
        "    <serialNumber>0123456789</serialNumber>\n"
        "    <dlna:X_DLNACAP>av-upload,image-upload,audio-upload</dlna:X_DLNACAP>\n"
        "    <X_deviceCategory>MobilePhone MediaServer</X_deviceCategory>\n"
        "    <UDN>uuid:3f2b5b1e-8d0c-4a55-9b1e-6c1d2e3f4a5b</UDN>\n"
        "    <iconList>\n" +
        Icon("image/png", 48, 24, "sm.png") + Icon("image/png", 120, 24, "lrg.png") +
        Icon("image/jpeg", 48, 24, "sm.jpg") + Icon("image/jpeg", 120, 24, "lrg.jpg") +
        "    </iconList>\n    <serviceList>\n" +
        Service("ContentDirectory:1", "ContentDirectory", "ContentDirectory") +
        Service("ConnectionManager:1", "ConnectionManager", "ConnectionManager") +
        Service("X_MS_MediaReceiverRegistrar:1", "X_MS_MediaReceiverRegistrar",
                "MediaReceiverRegistrar") +
        "    </serviceList>\n"
        "    <presentationURL>/</presentationURL>\n"
        "  </device>\n</root>\n";
    return xml;
}

const std::string& BrowseRequest() {
    static const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "  <s:Body>\n"
        "    <u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
        "      <ObjectID>0</ObjectID>\n"
        "      <BrowseFlag>BrowseDirectChildren</BrowseFlag>\n"
        "      <Filter>dc:title,dc:date,upnp:class,res@duration,res@size</Filter>\n"
        "      <StartingIndex>0</StartingIndex>\n"
        "      <RequestedCount>50</RequestedCount>\n"
        "      <SortCriteria>+dc:title</SortCriteria>\n"
        "    </u:Browse>\n"
        "  </s:Body>\n"
        "</s:Envelope>\n";
    return xml;
}

// Visits every element and reads what the description and SOAP readers
// read: name, text and attributes.
size_t Walk(XmlParser& p) {
    size_t bytes = 0;
    NodeXml* node = nullptr;
    if (!XmlParserGetFirstNode(p, node)) {
        return 0;
    }
    // Counts successful descents, which is how the loop knows when a missing sibling means the
    // end. For a root with one childless child it goes from 0 to 1, drops to 0 when the child has
    // no sibling, and the root's failed sibling lookup at 0 returns.
    int depth = 0;
    for (;;) {
        bytes += node->name.size() + node->value.size() + node->attributes.size();
        XmlParserFreeNode(node);
        if (XmlParserGetChildNode(p, node)) {
            ++depth;
            continue;
        }
        // This step back answers the child lookup that has just failed, so depth is left alone.
        // The one in the loop below leaves a finished level and goes with a decrement.
        XmlParserStepBackToParentNode(p);
        while (!XmlParserGetNextNode(p, node)) {
            if (depth-- == 0) {
                return bytes;
            }
            XmlParserStepBackToParentNode(p);
        }
    }
}

void Report(benchmark::State& state, size_t docBytes, long allocations) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * docBytes));
    // A plain average: 5000 allocations over 1000 iterations show as 5.
    state.counters["allocs/doc"] =
        benchmark::Counter(static_cast<double>(allocations) / state.iterations());
    state.counters["doc_bytes"] = benchmark::Counter(static_cast<double>(docBytes));
}

// The whole access layer: private copy, DOM, cursor walk with records.
void ParseAndWalk(benchmark::State& state, const std::string& xml) {
    long before = g_allocations.load();
    for (auto _ : state) {
        XmlParser p;
        // Success is 1 here, while ParseXmlData in DomOnly signals it with 0. SkipWithError does
        // not leave the loop by itself, hence the break.
        if (XmlParserGetDomMA(xml, p) != 1) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(Walk(p));
        XmlParserDestroy(p);
    }
    // The counter is read while the arguments are evaluated, so whatever Report allocates for its
    // own counters is left out.
    Report(state, xml.size(), g_allocations.load() - before);
}

// The DOM alone on a reused buffer: tokenizer, parser and node records.
void DomOnly(benchmark::State& state, const std::string& xml) {
    // Allocated before the counter is sampled, so allocs/doc leaves it out. The extra byte holds
    // the terminator.
    std::vector<char> buffer(xml.size() + 1);
    long before = g_allocations.load();
    for (auto _ : state) {
        // The parser gets a writable buffer, so the text is restored each time and every parse
        // starts from the same bytes. The copy is part of the timed work.
        std::memcpy(buffer.data(), xml.c_str(), xml.size() + 1);
        DomParser p;
        EmXmlParser::InitializeCParser(buffer.data(), static_cast<int>(xml.size()), p);
        if (EmXmlParser::ParseXmlData(p) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(p.document);
        MakeDomTree::FreeDomDocument(p.document);
    }
    Report(state, xml.size(), g_allocations.load() - before);
}

void BM_DeviceDescriptionParseAndWalk(benchmark::State& s) {
    ParseAndWalk(s, DeviceDescription());
}
void BM_SoapBrowseParseAndWalk(benchmark::State& s) {
    ParseAndWalk(s, BrowseRequest());
}
void BM_DeviceDescriptionDomOnly(benchmark::State& s) {
    DomOnly(s, DeviceDescription());
}
void BM_SoapBrowseDomOnly(benchmark::State& s) {
    DomOnly(s, BrowseRequest());
}

// Both texts run both ways, so a pair on the same document shows what the access layer and the
// walk add to the bare tree.
BENCHMARK(BM_DeviceDescriptionParseAndWalk);
BENCHMARK(BM_SoapBrowseParseAndWalk);
BENCHMARK(BM_DeviceDescriptionDomOnly);
BENCHMARK(BM_SoapBrowseDomOnly);

}  // namespace
