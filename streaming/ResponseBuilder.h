#ifndef VRX_STREAMING_RESPONSEBUILDER_H
#define VRX_STREAMING_RESPONSEBUILDER_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>

#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Builds one response record (ResHeaderInfo, the layout the streaming
// layer reads) and owns it with everything it points to. The record and
// its texts live in the builder: texts and header nodes are carved from
// kInlineBytes held inline (a head of the usual size costs no heap
// allocation), larger heads from the heap, all released with the builder.
// Each setter copies its text; a copy that fails leaves the field unset
// and makes the setter return false. The record is read by
// SendHTTPResponse, which copies what it needs, so it is never handed on.
class VRX_API ResponseBuilder {
  public:
    // Room for the texts and nodes of a head with a few DLNA fields.
    static constexpr std::size_t kInlineBytes = 1024;

    // A record with every field empty (HTTP/1.0).
    ResponseBuilder();
    ResponseBuilder(const ResponseBuilder&) = delete;
    ResponseBuilder& operator=(const ResponseBuilder&) = delete;

    bool ok() const { return true; }

    void SetStatus(uint32_t status);
    void SetVersion(HTTPVersion version);
    void SetContentLength(int64_t length);
    bool SetConnection(std::string_view value);
    bool SetContentType(std::string_view value);
    bool SetTransferEncoding(std::string_view value);
    // Appends "name: value" after the headers added before; false for an
    // empty name.
    bool AddHeader(std::string_view name, std::string_view value);

    // The record, still owned here.
    ResHeaderInfo* get() { return &record_; }
    const ResHeaderInfo* get() const { return &record_; }

  private:
    // A NUL-terminated copy of `value` in the arena; null when memory ran
    // out.
    char* Copy(std::string_view value);

    alignas(std::max_align_t) unsigned char inline_[kInlineBytes];
    std::pmr::monotonic_buffer_resource arena_;
    ResHeaderInfo record_;
    stArgument** tail_;  // where the next additional header goes
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
