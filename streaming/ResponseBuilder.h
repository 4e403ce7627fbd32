#ifndef VRX_STREAMING_RESPONSEBUILDER_H
#define VRX_STREAMING_RESPONSEBUILDER_H

#include <cstdint>
#include <string>

#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Builds one response record (ResHeaderInfo, malloc'ed strings, the layout
// the streaming layer reads) and owns it: the record is released with the
// builder, on every path. Each setter copies its text; a copy that fails
// leaves the field unset and makes the setter return false.
class VRX_API ResponseBuilder {
  public:
    // A record with every field empty (HTTP/1.0); ok() is false when
    // memory ran out, and every setter then does nothing.
    ResponseBuilder();
    ~ResponseBuilder();
    ResponseBuilder(const ResponseBuilder&) = delete;
    ResponseBuilder& operator=(const ResponseBuilder&) = delete;

    bool ok() const { return record_ != nullptr; }

    void SetStatus(uint32_t status);
    void SetVersion(HTTPVersion version);
    void SetContentLength(int64_t length);
    bool SetConnection(const char* value);
    bool SetContentType(const std::string& value);
    bool SetTransferEncoding(const char* value);
    // Appends "name: value" after the headers added before.
    bool AddHeader(const std::string& name, const std::string& value);

    // The record, still owned here; null when !ok().
    ResHeaderInfo* get() { return record_; }
    const ResHeaderInfo* get() const { return record_; }

  private:
    // Replaces *field with a copy of `value`.
    bool SetText(char** field, const char* value);

    ResHeaderInfo* record_;
    stArgument** tail_;  // where the next additional header goes
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
