#include "apps/mediahost/dlna/ConnectionManager.h"

#include "apps/mediahost/dlna/DlnaProfile.h"

namespace mediahost {

std::string ConnectionManager::SourceProtocolInfo() {
    std::string out;
    for (const std::string& p : DlnaProfile::SourceProtocols()) {
        if (!out.empty()) {
            out += ',';
        }
        out += p;
    }
    return out;
}

ActionReply ConnectionManager::Handle(const std::string& action, const ActionArguments& args) {
    ActionReply r;
    if (action == "GetProtocolInfo") {
        r.outputs.emplace_back("Source", SourceProtocolInfo());
        r.outputs.emplace_back("Sink", "");
    } else if (action == "GetCurrentConnectionIDs") {
        r.outputs.emplace_back("ConnectionIDs", "0");
    } else if (action == "GetCurrentConnectionInfo") {
        auto it = args.find("ConnectionID");
        if (it == args.end()) {
            return ActionReply::Error(402, "Invalid Args");
        }
        if (it->second != "0") {
            return ActionReply::Error(706, "Invalid connection reference");
        }
        r.outputs = {{"RcsID", "-1"},
                     {"AVTransportID", "-1"},
                     {"ProtocolInfo", ""},
                     {"PeerConnectionManager", ""},
                     {"PeerConnectionID", "-1"},
                     {"Direction", "Output"},
                     {"Status", "OK"}};
    } else {
        return ActionReply::Error(401, "Invalid Action");
    }
    return r;
}

}  // namespace mediahost
