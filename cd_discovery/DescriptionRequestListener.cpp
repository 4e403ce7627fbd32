/*
 * Turns one incoming request into one answer on its session. OnTCPRequestReceived is the exception
 * boundary around Serve, which checks the URI, the method, the requester's address and the
 * registration in that order and sends an error answer at the first check that fails. A request
 * that passes them all goes to SendDescription. The answered flag travels by reference between the
 * two methods, so a throw before an answer becomes a 500 and one after it is only logged.
 */
#include "cd_discovery/DescriptionRequestListener.h"

#include <exception>
#include <mutex>
#include <string>

#include "cd_discovery/DescriptionServing.h"
#include "network_layer/FaultResponses.h"
#include "utils/Log.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;

boost::shared_ptr<DescriptionRequestListener> DescriptionRequestListener::GetInstance() {
    return utils::Singleton<DescriptionRequestListener>::GetShared();
}

void DescriptionRequestListener::Terminate() {
    utils::Singleton<DescriptionRequestListener>::Destroy();
}

void DescriptionRequestListener::OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request,
                                                      void* session) {
    // Declared outside the try block so that its value survives the unwinding and can be read
    // after the handlers.
    bool answered = false;
    try {
        Serve(request, session, answered);
        return;
    } catch (const std::exception& e) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "description request failed: %s", e.what());
    } catch (...) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "description request failed: unknown exception");
    }
    if (!answered) {
        // Sending the 500 can throw as well, for example when the text is copied into a string,
        // and nothing may escape to the dispatch thread.
        try {
            SendFixedResponse(kServerErrorResponse, session);
        } catch (...) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "description request left unanswered");
        }
    }
}

void DescriptionRequestListener::Serve(const boost::shared_ptr<utils::HTTPInfo>& request,
                                       void* session, bool& answered) {
    std::string uri;
    if (!request || request->GetURI(uri) != 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "URI is invalid!");
        SendFixedResponse(kBadRequestResponse, session);
        // Set only after the send has returned: if the send throws, the flag is still false and
        // the caller tries a 500 instead.
        answered = true;
        return;
    }
    // The patterns find "GET " anywhere in the head; only the method counts.
    const utils::HTTPRequest method = request->GetRequestType();
    if (method != utils::HTTP_GET && method != utils::HTTP_HEAD) {
        VRX_LOG(CD_DISCOVERY, LEVEL_I, "description request is not a GET or HEAD");
        SendFixedResponse(kBadRequestResponse, session);
        answered = true;
        return;
    }
    std::string clientIp;
    std::string localIp;
    // Both strings start empty and the results are not tested, so if neither call fills its string
    // they compare equal and the request gets the 401.
    request->GetClientIpAddress(clientIp);
    request->GetMyIpAddress(localIp);
    if (clientIp == localIp || clientIp.find("127.0.0.") != std::string::npos) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "local device discovery disabled!!!");
        SendFixedResponse(network_layer::UnauthorizedFaultResponse(), session);
        answered = true;
        return;
    }
    bool invalid = false;
    const std::string url = __ExtractURL(uri, invalid);
    if (invalid) {
        VRX_LOG(CD_DISCOVERY, LEVEL_I, "Invalid URL !!!");
        SendFixedResponse(kBadRequestResponse, session);
        answered = true;
        return;
    }
    std::string filePath;
    std::string mimeType;
    std::string userAgent;
    std::string udn;
    if (GetDeviceDescDetails(url, filePath, mimeType, userAgent, udn) != 1) {
        VRX_LOG(CD_DISCOVERY, LEVEL_I, "description cannot be sent!");
        SendFixedResponse(kBadRequestResponse, session);
        answered = true;
        return;
    }
    // SendDescription answers on every path (the file or 404); what throws
    // in it does so before anything is sent.
    const int result = SendDescription(request, filePath, mimeType, userAgent, session);
    // A nonzero result counts as answered too; it is logged and no second answer is tried.
    answered = true;
    VRX_LOG(CD_DISCOVERY, LEVEL_I, "SendDescription %d", result);
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
