#include "cd_control/ActionMessages.h"

#include <cstring>

#include "utils/HTTPStatus.h"

namespace vrx_upnp {
namespace cd_control {

namespace {
constexpr char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
constexpr char kEnvelopeTail[] = "</s:Body></s:Envelope>";
static_assert(sizeof(kEnvelopeHead) - 1 + sizeof(kEnvelopeTail) - 1 == kActionEnvelopeBytes,
              "envelope length");
}  // namespace

const char* GetStatusString(int code) {
    if (code < 100 || code > 599) {
        return "";
    }
    // The shared table falls back to the phrase of the class (the x00 code,
    // which is in the table) for codes it lacks; those get no reason here.
    const char* phrase = utils::GetStatusString(static_cast<unsigned int>(code));
    const int classCode = code - code % 100;
    if (code != classCode &&
        std::strcmp(phrase, utils::GetStatusString(static_cast<unsigned int>(classCode))) == 0) {
        return "";
    }
    return phrase;
}

std::string FormActionResponse(int status, const std::string& date, const std::string& userAgent,
                               const std::string& body) {
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + GetStatusString(status) +
        "\r\nEXT: \r\nCONNECTION: close\r\nCONTENT-TYPE: text/xml; "
        "charset=\"utf-8\"\r\nSERVER:UPnP/1.0, Corvita Tessaryn Server/1.0\r\nDATE: " +
        date + "\r\nUSER-AGENT: " + userAgent +
        "\r\nContent-Length: " + std::to_string(body.size() + kActionEnvelopeBytes) + "\r\n\r\n";
    out += kEnvelopeHead;
    out += body;
    out += kEnvelopeTail;
    return out;
}

}  // namespace cd_control
}  // namespace vrx_upnp
