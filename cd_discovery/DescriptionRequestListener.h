#ifndef VRX_CD_DISCOVERY_DESCRIPTIONREQUESTLISTENER_H
#define VRX_CD_DISCOVERY_DESCRIPTIONREQUESTLISTENER_H

#include <mutex>

#include <boost/shared_ptr.hpp>

#include "network_layer/RequestListeners.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

// Receives the GET and HEAD requests of the registered devices'
// description, SCPD and icon URLs and answers each exactly once on its
// session: the file (its head alone for HEAD), 400 for a bad or unknown
// URL, a device not started or a method other than GET and HEAD, 404 for a file that cannot be
// read, the 401 UPnP fault for a request from the device itself, and 500 when handling it threw.
// Runs on the network layer's TCP dispatch threads, several at once.
class VRX_API DescriptionRequestListener : public network_layer::TCPRequestListener {
  public:
    static boost::shared_ptr<DescriptionRequestListener> GetInstance();
    static void Terminate();

    // Never throws.
    void OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request, void* session) final;

  protected:
    friend class utils::Singleton<DescriptionRequestListener>;
    DescriptionRequestListener() = default;

    // Handles one request; sets `answered` once it has handed an answer to
    // the network layer. May throw: the caller then answers 500 unless
    // `answered` is set.
    virtual void Serve(const boost::shared_ptr<utils::HTTPInfo>& request, void* session,
                       bool& answered);
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
