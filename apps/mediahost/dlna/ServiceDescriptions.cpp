/*
 * Builds the XML descriptions of two UPnP services from tables written in the code. Each public
 * method passes its actions and state variables to Scpd, which writes them out in table order. The
 * tables must agree with each other and with the server: an argument refers to a state variable by
 * name, and the evented variables are those DlnaServer puts in its event bodies.
 */
#include "apps/mediahost/dlna/ServiceDescriptions.h"

#include <initializer_list>
#include <vector>

namespace mediahost {

namespace {

// One argument of an action. The variable must name an entry in the table of the same service,
// since that entry supplies the argument's data type; nothing here checks it.
struct Arg {
    const char* name;
    bool out;
    const char* variable;
};

// An action with its arguments in the order they are written. UPnP wants the input arguments ahead
// of the output ones, so keep that order when adding one.
struct Action {
    const char* name;
    std::vector<Arg> args;
};

// One state variable. Evented ones are announced with sendEvents "yes", which tells control points
// to expect them in event messages.
struct Variable {
    const char* name;
    bool evented;
    const char* type;
    // Empty means any value of the type, and then no list is written.
    std::vector<const char*> allowed;
};

// Names, types and values go in without escaping, so the tables must hold only text that is valid
// XML as it stands.
std::string Scpd(std::initializer_list<Action> actions, std::initializer_list<Variable> vars) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
    for (const Action& a : actions) {
        // The explicit std::string starts the concatenation; two character pointers cannot be
        // added. The same holds for the lines below that begin this way.
        x += std::string("<action><name>") + a.name + "</name>";
        // An action without arguments gets no argumentList element at all, rather than an empty
        // one.
        if (!a.args.empty()) {
            x += "<argumentList>";
            for (const Arg& arg : a.args) {
                // The entry {"Id", true, "SystemUpdateID"} gives the name Id, the direction out
                // and the related variable SystemUpdateID.
                x += std::string("<argument><name>") + arg.name + "</name><direction>" +
                     (arg.out ? "out" : "in") + "</direction><relatedStateVariable>" +
                     arg.variable + "</relatedStateVariable></argument>";
            }
            x += "</argumentList>";
        }
        x += "</action>";
    }
    x += "</actionList><serviceStateTable>";
    for (const Variable& v : vars) {
        x += std::string("<stateVariable sendEvents=\"") + (v.evented ? "yes" : "no") +
             "\"><name>" + v.name + "</name><dataType>" + v.type + "</dataType>";
        if (!v.allowed.empty()) {
            x += "<allowedValueList>";
            for (const char* value : v.allowed) {
                x += std::string("<allowedValue>") + value + "</allowedValue>";
            }
            x += "</allowedValueList>";
        }
        x += "</stateVariable>";
    }
    return x + "</serviceStateTable></scpd>\n";
}

}  // namespace

// SystemUpdateID and ContainerUpdateIDs are the evented variables, the same two that
// DlnaServer::ContentDirectoryEvent sends. The A_ARG_TYPE entries are never evented and exist to
// give arguments a type; several arguments may share one, as RequestedCount, NumberReturned and
// TotalMatches share A_ARG_TYPE_Count.
std::string ServiceDescriptions::ContentDirectory() {
    return Scpd(
        {
            {"GetSearchCapabilities", {{"SearchCaps", true, "SearchCapabilities"}}},
            {"GetSortCapabilities", {{"SortCaps", true, "SortCapabilities"}}},
            {"GetSystemUpdateID", {{"Id", true, "SystemUpdateID"}}},
            {"Browse",
             {{"ObjectID", false, "A_ARG_TYPE_ObjectID"},
              {"BrowseFlag", false, "A_ARG_TYPE_BrowseFlag"},
              {"Filter", false, "A_ARG_TYPE_Filter"},
              {"StartingIndex", false, "A_ARG_TYPE_Index"},
              {"RequestedCount", false, "A_ARG_TYPE_Count"},
              {"SortCriteria", false, "A_ARG_TYPE_SortCriteria"},
              {"Result", true, "A_ARG_TYPE_Result"},
              {"NumberReturned", true, "A_ARG_TYPE_Count"},
              {"TotalMatches", true, "A_ARG_TYPE_Count"},
              {"UpdateID", true, "A_ARG_TYPE_UpdateID"}}},
            {"Search",
             {{"ContainerID", false, "A_ARG_TYPE_ObjectID"},
              {"SearchCriteria", false, "A_ARG_TYPE_SearchCriteria"},
              {"Filter", false, "A_ARG_TYPE_Filter"},
              {"StartingIndex", false, "A_ARG_TYPE_Index"},
              {"RequestedCount", false, "A_ARG_TYPE_Count"},
              {"SortCriteria", false, "A_ARG_TYPE_SortCriteria"},
              {"Result", true, "A_ARG_TYPE_Result"},
              {"NumberReturned", true, "A_ARG_TYPE_Count"},
              {"TotalMatches", true, "A_ARG_TYPE_Count"},
              {"UpdateID", true, "A_ARG_TYPE_UpdateID"}}},
        },
        {
            {"SearchCapabilities", false, "string", {}},
            {"SortCapabilities", false, "string", {}},
            {"SystemUpdateID", true, "ui4", {}},
            {"ContainerUpdateIDs", true, "string", {}},
            {"A_ARG_TYPE_ObjectID", false, "string", {}},
            {"A_ARG_TYPE_Result", false, "string", {}},
            {"A_ARG_TYPE_SearchCriteria", false, "string", {}},
            {"A_ARG_TYPE_BrowseFlag", false, "string", {"BrowseMetadata", "BrowseDirectChildren"}},
            {"A_ARG_TYPE_Filter", false, "string", {}},
            {"A_ARG_TYPE_SortCriteria", false, "string", {}},
            {"A_ARG_TYPE_Index", false, "ui4", {}},
            {"A_ARG_TYPE_Count", false, "ui4", {}},
            {"A_ARG_TYPE_UpdateID", false, "ui4", {}},
        });
}

// The three evented variables match the ones DlnaServer::OnSubscribed sends to a new subscriber,
// so a change to one place needs the other. The id types are i4, which is signed, so that -1 can
// stand for an id that does not apply.
std::string ServiceDescriptions::ConnectionManager() {
    return Scpd(
        {
            {"GetProtocolInfo",
             {{"Source", true, "SourceProtocolInfo"}, {"Sink", true, "SinkProtocolInfo"}}},
            {"GetCurrentConnectionIDs", {{"ConnectionIDs", true, "CurrentConnectionIDs"}}},
            {"GetCurrentConnectionInfo",
             {{"ConnectionID", false, "A_ARG_TYPE_ConnectionID"},
              {"RcsID", true, "A_ARG_TYPE_RcsID"},
              {"AVTransportID", true, "A_ARG_TYPE_AVTransportID"},
              {"ProtocolInfo", true, "A_ARG_TYPE_ProtocolInfo"},
              {"PeerConnectionManager", true, "A_ARG_TYPE_ConnectionManager"},
              {"PeerConnectionID", true, "A_ARG_TYPE_ConnectionID"},
              {"Direction", true, "A_ARG_TYPE_Direction"},
              {"Status", true, "A_ARG_TYPE_ConnectionStatus"}}},
        },
        {
            {"SourceProtocolInfo", true, "string", {}},
            {"SinkProtocolInfo", true, "string", {}},
            {"CurrentConnectionIDs", true, "string", {}},
            {"A_ARG_TYPE_ConnectionStatus",
             false,
             "string",
             {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel",
              "Unknown"}},
            {"A_ARG_TYPE_ConnectionManager", false, "string", {}},
            {"A_ARG_TYPE_Direction", false, "string", {"Input", "Output"}},
            {"A_ARG_TYPE_ProtocolInfo", false, "string", {}},
            {"A_ARG_TYPE_ConnectionID", false, "i4", {}},
            {"A_ARG_TYPE_AVTransportID", false, "i4", {}},
            {"A_ARG_TYPE_RcsID", false, "i4", {}},
        });
}

}  // namespace mediahost
