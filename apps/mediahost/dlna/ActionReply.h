#ifndef VRX_APPS_MEDIAHOST_ACTIONREPLY_H
#define VRX_APPS_MEDIAHOST_ACTIONREPLY_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mediahost {

// Arguments of one action by name, values as sent (entities decoded).
using ActionArguments = std::map<std::string, std::string>;

// The answer to one UPnP action: output arguments in order, or a UPnP
// error (UPnP Device Architecture 1.0, 3.2.2).
struct ActionReply {
    int error_code = 0;  // 0: success
    std::string error_description;
    std::vector<std::pair<std::string, std::string>> outputs;

    static ActionReply Error(int code, const std::string& description);

    // HTTP status for the response: 200, or 500 for a fault.
    int HttpStatus() const { return error_code == 0 ? 200 : 500; }
    // What goes into the SOAP body: <u:ActionResponse xmlns:u="TYPE">...
    // or the s:Fault element.
    std::string Body(const std::string& service_type, const std::string& action) const;
};

}  // namespace mediahost

#endif
