#ifndef VRX_APPS_MEDIAHOST_CONNECTIONMANAGER_H
#define VRX_APPS_MEDIAHOST_CONNECTIONMANAGER_H

#include <string>

#include "apps/mediahost/dlna/ActionReply.h"

namespace mediahost {

// ConnectionManager:1 of a media server without PrepareForConnection: one
// connection, id 0, through which every file is sent (ConnectionManager:1,
// 2.4.2 and 2.4.3).
class ConnectionManager {
  public:
    static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:ConnectionManager:1";

    static ActionReply Handle(const std::string& action, const ActionArguments& args);
    // The SourceProtocolInfo text: every protocolInfo served, comma-separated.
    static std::string SourceProtocolInfo();
};

}  // namespace mediahost

#endif
