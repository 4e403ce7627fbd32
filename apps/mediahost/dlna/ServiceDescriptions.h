#ifndef VRX_APPS_MEDIAHOST_SERVICEDESCRIPTIONS_H
#define VRX_APPS_MEDIAHOST_SERVICEDESCRIPTIONS_H

#include <string>

namespace mediahost {

// The service descriptions (SCPD, UPnP Device Architecture 1.0, 2.3) of the
// two services, listing exactly the actions this server answers.
class ServiceDescriptions {
  public:
    static std::string ContentDirectory();
    static std::string ConnectionManager();
};

}  // namespace mediahost

#endif
