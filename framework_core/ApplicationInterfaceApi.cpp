/*
 * Passes the choice of interfaces to the network layer and turns its vector of active ones into a
 * linked C list for the caller. Nodes and strings all come from malloc, so FreeInterfaceList can
 * release a finished list as well as a partly built one.
 */
#include "framework_core/ApplicationInterfaceApi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"

namespace vrx_upnp {
namespace framework_core {

namespace nl = vrx_upnp::network_layer;

namespace {

// A malloc'ed copy, or null when memory is short (not an error for the
// list: the node stays, with that field null).
char* CopyString(const std::string& s) {
    // The extra byte carries the terminator, so an empty string gives a one-byte copy, not null.
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, s.c_str(), s.size() + 1);
    }
    return copy;
}

}  // namespace

int ConfigureApplicationOnInterface(const char* name) {
    if (name == nullptr) {
        return kInterfaceSuccess;
    }
    nl::ConfigureNetworkInterface(std::string(name), true);
    return kInterfaceSuccess;
}

int ConfigureApplicationOnAllInterfaces() {
    std::vector<nl::NetInfo> all;
    nl::GetNetworkInterfaces(&all);
    for (const nl::NetInfo& info : all) {
        nl::ConfigureNetworkInterface(info.name, true);
    }
    nl::ConfigureOnAllNetworkInterfaces(true);
    return kInterfaceSuccess;
}

int GetAvailableNetworkInterfaces(NetworkInfo** list) {
    // Overwriting a non-null head would lose the nodes it points to.
    if (list == nullptr || *list != nullptr) {
        return kInterfaceFailure;
    }
    std::vector<nl::NetInfo> active;
    nl::GetActiveSelectedNetworkInterfaces(&active);
    if (active.empty()) {
        return kInterfaceFailure;
    }
    NetworkInfo* head = nullptr;
    NetworkInfo* tail = nullptr;
    for (const nl::NetInfo& info : active) {
        NetworkInfo* node = static_cast<NetworkInfo*>(std::malloc(sizeof(NetworkInfo)));
        if (node == nullptr) {
            // The chain ends in null after each round, so it can be freed as it stands; if the
            // first node fails, head is still null.
            FreeInterfaceList(head);
            *list = nullptr;
            return kInterfaceFailure;
        }
        node->name = CopyString(info.name);
        node->ip = CopyString(info.ip);
        node->next = nullptr;
        if (tail == nullptr) {
            head = node;
        } else {
            tail->next = node;
        }
        tail = node;
    }
    *list = head;
    return kInterfaceSuccess;
}

void FreeInterfaceList(NetworkInfo* list) {
    while (list != nullptr) {
        // Read before the node is freed, as it cannot be read afterwards.
        NetworkInfo* next = list->next;
        std::free(list->ip);
        std::free(list->name);
        std::free(list);
        list = next;
    }
}

}  // namespace framework_core
}  // namespace vrx_upnp
