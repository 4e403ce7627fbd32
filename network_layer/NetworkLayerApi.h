#ifndef VRX_NETWORK_LAYER_NETWORKLAYERAPI_H
#define VRX_NETWORK_LAYER_NETWORKLAYERAPI_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "network_layer/ClientManager.h"
#include "network_layer/IpInfo.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLimits.h"
#include "network_layer/RequestListeners.h"
#include "network_layer/ValidAddressInfo.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

// The network layer's free functions. Callable from any thread; none
// throws. Result codes: 0 success; 1 generic failure; 2000 outgoing send or
// connection failed; 2001 session not created; 2004 socket operation
// failed; 2005 TCP server could not listen or find a port; 2006 server not
// started; 2008 address of no known interface; 2009 unparsable response;
// 2010 no ARP entry; 2011 empty address.
//
// Lifecycle, in this order: InitializeNetworkLayer, InitializeNetworkMonitor,
// StartNetworkLayer, (configure, register, send), StopNetworkLayer,
// TerminateNetworkMonitor, TerminateNetworkLayer.
namespace vrx_upnp {
namespace network_layer {

// Creates the callback handler, server manager, client manager and
// interface monitor, and routes the monitor's events to the server
// manager. 0.
VRX_API int InitializeNetworkLayer();
// Starts the dispatch threads (2 TCP, 2 UDP, 5 response), the server
// threads (3 TCP, 1 UDP, 1 multicast) and 3 client threads. 0, or 1 when
// the layer is not initialised.
VRX_API int StartNetworkLayer();
// Stops client, server and dispatch threads in that order; when it returns
// no code of the layer runs on them any more. 0, or 1 when called on one
// of the layer's own threads (nothing is stopped then).
VRX_API int StopNetworkLayer();
// Destroys the four singletons. 0.
VRX_API int TerminateNetworkLayer();

// Server configuration (see ServerManager).
VRX_API int ConfigureTCPServer(const int& port, const bool& enable);
VRX_API int ConfigureUDPServer(const int& port, const bool& enable);
VRX_API int ConfigureUPnPMulticastServer(const int& port, const bool& enable);
VRX_API int ConfigureMulticastServer(const std::string& group, const int& port, const bool& enable);
// Stops or restarts the UDP and multicast servers and multicast sends. 0.
VRX_API int ConfigureMulticastSupport(bool on);
// Appends the per-interface TCP server records; 0, or 1 when none.
VRX_API int GetConfiguredTcpPorts(std::list<boost::shared_ptr<IpInfo>>& out);

// Pattern registration (see CallBackHandler): 0 with `id` set, or 1 with
// `id` = -1 for no patterns or no listener. A TCP request these patterns
// select whose body exceeds `maxBodyBytes` is answered 413 unread.
VRX_API int RegisterTCPRequestListener(std::vector<std::string> patterns,
                                       boost::shared_ptr<TCPRequestListener> listener, int& id,
                                       std::size_t maxBodyBytes = kDefaultMaxRequestBodyBytes);
VRX_API int RegisterUDPRequestListener(std::vector<std::string> patterns,
                                       boost::shared_ptr<UDPRequestListener> listener, int& id);
// 0, or 1 for an unknown id.
VRX_API int UnRegisterRequestListener(const int& id);

// Answers on an incoming TCP session; each consumes `session`. A null
// session gives 1 and leaves the data with the caller.
// Takes over `data` (from new) on 0.
VRX_API int SendResponsePacket(std::string* data, const int& length, void* session);
// The caller keeps `data`. 0, 1 or 2004.
VRX_API int SendSyncResponsePacket(const std::string& data, const int& length, void* session);
// Takes over `data` (from malloc) on 0.
VRX_API int SendBinaryResponsePacket(char* data, const int& length, void* session);

// Outgoing traffic (see ClientManager); `length` is not used: the whole
// `data` is sent.
VRX_API int SendMulticastPacket(const std::string& group, const std::string& localIp,
                                const std::string& data, const int& length);
VRX_API int SendUDPPacket(const std::string& ip, const int& port, const std::string& data,
                          const int& length);
VRX_API int SendTCPHTTPPacket(const std::string& ip, const int& port, const std::string& data,
                              const int& length, boost::shared_ptr<ResponseListener> listener,
                              int& sessionId);
// An HTTP request to exactly `ip` whose outcome goes to `done`, once, on a
// client thread (see ClientManager::SendRequest). 0 started; 2000; 2001.
VRX_API int SendTCPRequest(const boost::asio::ip::address_v4& ip, const int& port,
                           const std::string& data, const ClientManager::RequestLimits& limits,
                           OutgoingSession::Completion done, int& sessionId);
VRX_API int CancelTCPHTTPPacket(const int& sessionId);
VRX_API int SendSyncTCPPacket(const std::string& ip, const int& port, const std::string& data,
                              const int& length, boost::shared_ptr<utils::HTTPInfo>& response);
VRX_API int IsReachable(std::map<std::string, boost::shared_ptr<valid_address_info>>& targets,
                        int timeoutSeconds, boost::unique_lock<boost::mutex>& lock,
                        boost::condition_variable& wake, bool& stopRequested);

// The one reading of an IPv4 address that decides where we connect: four
// decimal parts 0-255 separated by dots, no leading zeros, nothing else
// (no octal, hex, short forms, blanks or trailing dots, which the C
// library's inet_aton would accept and read differently). Pure.
VRX_API bool ParseDottedQuad(const std::string& text, boost::asio::ip::address_v4& address);

// True for "127.0.0.1" and for the address of any known interface.
VRX_API bool IsLocalMachine(const std::string& ip);
// Whether the addresses agree under `netmask`; with an empty `netmask`
// under the mask of some known interface, which is then stored in
// `netmask`. Any address starting "127." matches everything.
VRX_API bool IsSameSubnet(const std::string& ip1, const std::string& ip2, std::string& netmask);
// The address of the first active selected interface on the subnet of
// `remoteIp`. 0, or 2008 (`localIp` untouched).
VRX_API int GetOutgoingIPaddress(const std::string& remoteIp, std::string& localIp);
// The MAC address of `ip` from the kernel's ARP cache, as "00-1A-2B-3C-4D-5E".
// 0; 2004 socket or interface query failed; 2010 no entry; 2011 empty `ip`.
VRX_API int GetMacAddress(const std::string& ip, std::string& mac);

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
