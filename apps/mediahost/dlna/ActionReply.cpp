#include "apps/mediahost/dlna/ActionReply.h"

#include "apps/mediahost/dlna/XmlText.h"

namespace mediahost {

ActionReply ActionReply::Error(int code, const std::string& description) {
    ActionReply r;
    r.error_code = code;
    r.error_description = description;
    return r;
}

std::string ActionReply::Body(const std::string& service_type, const std::string& action) const {
    if (error_code != 0) {
        return "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
               "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
               std::to_string(error_code) + "</errorCode><errorDescription>" +
               XmlText::Escape(error_description) +
               "</errorDescription></UPnPError></detail></s:Fault>";
    }
    std::string name = XmlText::Escape(action) + "Response";
    std::string body = "<u:" + name + " xmlns:u=\"" + XmlText::Escape(service_type) + "\">";
    for (const auto& out : outputs) {
        body += "<" + out.first + ">" + XmlText::Escape(out.second) + "</" + out.first + ">";
    }
    return body + "</u:" + name + ">";
}

}  // namespace mediahost
