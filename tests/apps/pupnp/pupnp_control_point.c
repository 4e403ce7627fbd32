/*
 * A control point built on pupnp (libupnp 1.8), a UPnP stack nobody here
 * wrote, for the media host's end-to-end tests.
 *
 *   vrx_pupnp_control_point INTERFACE UDN TRIES MX
 *
 * Searches TRIES times for urn:schemas-upnp-org:device:MediaServer:1 with
 * the given MX (one search at a time, each given its whole window), fetches
 * the description of the device UDN, browses every container of its
 * ContentDirectory from ObjectID 0, subscribes to the ContentDirectory's
 * events, waits for the initial event (SEQ 0), renews and unsubscribes.
 *
 * One line per step:
 *   search N found after MS ms, window MS ms | search N missed, window MS ms
 *     (window -1: pupnp never closed it)
 *   searches FOUND/TRIES
 *   description CONTROL_URL EVENT_URL
 *   browse containers C items I actions A
 *   subscribe SID TIMEOUT
 *   event SEQ 0 VARIABLE...
 *   renew TIMEOUT
 *   unsubscribe
 *   done
 * A failed step prints "STEP failed CODE TEXT". The exit code is 0 only when
 * every search found the device and every step succeeded. Every wait is
 * bounded; the whole run is stopped by an alarm after kRunLimitSeconds.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <ixml.h>
#include <upnp.h>
#include <upnptools.h>

#define MEDIA_SERVER "urn:schemas-upnp-org:device:MediaServer:1"
#define CONTENT_DIRECTORY "urn:schemas-upnp-org:service:ContentDirectory:1"

enum {
    kRunLimitSeconds = 150,
    kMaxTries = 20,
    /* pupnp closes a search window itself; this bounds our wait for that. */
    kSearchSlackSeconds = 10,
    kPhaseSteps = 5,
    kPhaseStepMs = 200,
    kEventWaitSeconds = 30,
    kSubscriptionSeconds = 300,
    /* Small pages, so paging is exercised. */
    kBrowsePage = 3,
    kMaxObjects = 5000,
    kMaxEvents = 16,
};

struct SearchTry {
    int index;
    struct timespec started;
    int found;         /* guarded by g_mutex */
    long found_after;  /* ms, guarded by g_mutex */
    int closed;        /* guarded by g_mutex */
    long closed_after; /* ms, guarded by g_mutex */
};

struct ReceivedEvent {
    Upnp_SID sid;
    int seq;
    char variables[256];
};

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed;
static const char* g_udn;
static char g_location[1024];                     /* guarded by g_mutex */
static struct ReceivedEvent g_events[kMaxEvents]; /* guarded by g_mutex */
static int g_event_count;                         /* guarded by g_mutex */

/* Under LeakSanitizer: pupnp 1.8.4 loses a few of its strings around
 * unsubscribing; the report covers this program's own allocations. */
const char* __lsan_default_suppressions(void);
const char* __lsan_default_suppressions(void) {
    return "leak:libupnp.so\nleak:libixml.so\n";
}

static void Emit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

static void Failed(const char* step, int code) {
    Emit("%s failed %d %s", step, code, UpnpGetErrorMessage(code));
}

static void OnAlarm(int signo) {
    (void)signo;
    static const char text[] = "run limit reached\n";
    ssize_t ignored = write(1, text, sizeof text - 1);
    (void)ignored;
    _exit(3);
}

static long MillisecondsSince(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

static struct timespec DeadlineIn(int seconds) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += seconds;
    return t;
}

static void CollectVariables(IXML_Document* doc, char* out, size_t size) {
    out[0] = '\0';
    IXML_NodeList* props = doc ? ixmlDocument_getElementsByTagNameNS(doc, "*", "property") : NULL;
    unsigned long n = props ? ixmlNodeList_length(props) : 0;
    for (unsigned long i = 0; i < n; ++i) {
        for (IXML_Node* c = ixmlNode_getFirstChild(ixmlNodeList_item(props, i)); c;
             c = ixmlNode_getNextSibling(c)) {
            if (ixmlNode_getNodeType(c) == eELEMENT_NODE) {
                size_t used = strlen(out);
                snprintf(out + used, size - used, " %s", ixmlNode_getNodeName(c));
            }
        }
    }
    if (props) {
        ixmlNodeList_free(props);
    }
}

/* Runs on pupnp's threads. */
static int OnUpnpEvent(Upnp_EventType type, const void* event, void* cookie) {
    pthread_mutex_lock(&g_mutex);
    if (type == UPNP_DISCOVERY_SEARCH_RESULT && cookie) {
        const UpnpDiscovery* d = (const UpnpDiscovery*)event;
        struct SearchTry* t = (struct SearchTry*)cookie;
        if (UpnpDiscovery_get_ErrCode(d) == UPNP_E_SUCCESS &&
            strcmp(UpnpDiscovery_get_DeviceID_cstr(d), g_udn) == 0 && !t->found && !t->closed) {
            t->found = 1;
            t->found_after = MillisecondsSince(&t->started);
            if (g_location[0] == '\0') {
                snprintf(g_location, sizeof g_location, "%s", UpnpDiscovery_get_Location_cstr(d));
            }
        }
    } else if (type == UPNP_DISCOVERY_SEARCH_TIMEOUT && cookie) {
        struct SearchTry* t = (struct SearchTry*)cookie;
        if (!t->closed) {
            t->closed = 1;
            t->closed_after = MillisecondsSince(&t->started);
        }
    } else if (type == UPNP_EVENT_RECEIVED && g_event_count < kMaxEvents) {
        const UpnpEvent* e = (const UpnpEvent*)event;
        struct ReceivedEvent* r = &g_events[g_event_count++];
        snprintf(r->sid, sizeof r->sid, "%s", UpnpEvent_get_SID_cstr(e));
        r->seq = UpnpEvent_get_EventKey(e);
        CollectVariables(UpnpEvent_get_ChangedVariables(e), r->variables, sizeof r->variables);
    }
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
    return 0;
}

/* Waits, bounded, until `done` says so; called and returns with g_mutex held. */
static int WaitUntil(int (*done)(const void*), const void* arg, int seconds) {
    struct timespec deadline = DeadlineIn(seconds);
    while (!done(arg)) {
        if (pthread_cond_timedwait(&g_changed, &g_mutex, &deadline) == ETIMEDOUT) {
            return done(arg);
        }
    }
    return 1;
}

static int SearchClosed(const void* arg) {
    return ((const struct SearchTry*)arg)->closed;
}

/* Searches `tries` times; returns how many found the device. */
static int Search(UpnpClient_Handle handle, int tries, int mx) {
    static struct SearchTry searches[kMaxTries];
    int found = 0;
    for (int i = 0; i < tries; ++i) {
        struct SearchTry* t = &searches[i];
        pthread_mutex_lock(&g_mutex);
        t->index = i + 1;
        clock_gettime(CLOCK_MONOTONIC, &t->started);
        pthread_mutex_unlock(&g_mutex);
        int rc = UpnpSearchAsync(handle, mx, MEDIA_SERVER, t);
        if (rc != UPNP_E_SUCCESS) {
            Failed("search", rc);
            continue;
        }
        pthread_mutex_lock(&g_mutex);
        int closed = WaitUntil(SearchClosed, t, mx + kSearchSlackSeconds);
        int hit = t->found;
        long after = t->found_after;
        long window = closed ? t->closed_after : -1;
        t->closed = 1; /* a late answer no longer counts for this try */
        pthread_mutex_unlock(&g_mutex);
        if (hit) {
            ++found;
            Emit("search %d found after %ld ms, window %ld ms", t->index, after, window);
        } else {
            Emit("search %d missed, window %ld ms", t->index, window);
        }
        /* An answer to this search that is still on its way (the device may
         * wait up to MX seconds, UPnP Device Architecture 1.0, 1.2.3) would
         * otherwise be taken as an answer to the next one. pupnp's search
         * timer counts whole seconds, so the window lasts between MX - 1 and
         * MX seconds depending on when in its second a search starts: the
         * extra kPhaseStepMs per try makes the tries start at different
         * points of that second, as a user's would. */
        if (i + 1 < tries) {
            long pause_ms = mx * 1000L + (i % kPhaseSteps) * kPhaseStepMs;
            struct timespec pause = {pause_ms / 1000, (pause_ms % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
    }
    Emit("searches %d/%d", found, tries);
    return found;
}

/* The text of the first element named `name` below `node`, or NULL. */
static const char* ChildText(IXML_Element* node, const char* name) {
    IXML_NodeList* list = ixmlElement_getElementsByTagName(node, name);
    const char* text = NULL;
    if (list && ixmlNodeList_length(list) > 0) {
        IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
        text = child ? ixmlNode_getNodeValue(child) : NULL;
    }
    if (list) {
        ixmlNodeList_free(list);
    }
    return text;
}

struct Service {
    char* control_url;
    char* event_url;
};

/* Finds the ContentDirectory of the device UDN in its description. */
static int ReadDescription(const char* location, struct Service* out) {
    IXML_Document* doc = NULL;
    int rc = UpnpDownloadXmlDoc(location, &doc);
    if (rc != UPNP_E_SUCCESS) {
        Failed("description", rc);
        return 0;
    }
    rc = UPNP_E_INVALID_DESC;
    IXML_NodeList* devices = ixmlDocument_getElementsByTagName(doc, "device");
    const char* base = ChildText((IXML_Element*)doc, "URLBase");
    if (!base || !base[0]) {
        base = location;
    }
    for (unsigned long i = 0; devices && i < ixmlNodeList_length(devices) && !out->event_url; ++i) {
        IXML_Element* device = (IXML_Element*)ixmlNodeList_item(devices, i);
        const char* udn = ChildText(device, "UDN");
        const char* type = ChildText(device, "deviceType");
        if (!udn || strcmp(udn, g_udn) != 0 || !type || strcmp(type, MEDIA_SERVER) != 0) {
            continue;
        }
        IXML_NodeList* services = ixmlElement_getElementsByTagName(device, "service");
        for (unsigned long j = 0; services && j < ixmlNodeList_length(services); ++j) {
            IXML_Element* s = (IXML_Element*)ixmlNodeList_item(services, j);
            const char* st = ChildText(s, "serviceType");
            const char* control = ChildText(s, "controlURL");
            const char* event = ChildText(s, "eventSubURL");
            if (st && strcmp(st, CONTENT_DIRECTORY) == 0 && control && event) {
                rc = UpnpResolveURL2(base, control, &out->control_url);
                if (rc == UPNP_E_SUCCESS) {
                    rc = UpnpResolveURL2(base, event, &out->event_url);
                }
                break;
            }
        }
        if (services) {
            ixmlNodeList_free(services);
        }
    }
    if (devices) {
        ixmlNodeList_free(devices);
    }
    ixmlDocument_free(doc);
    if (rc != UPNP_E_SUCCESS || !out->event_url) {
        Failed("description", rc);
        return 0;
    }
    Emit("description %s %s", out->control_url, out->event_url);
    return 1;
}

/* Strictly a non-negative decimal below kMaxObjects. */
static int ParseCount(const char* text, unsigned long* out) {
    if (!text || !*text) {
        return 0;
    }
    char* end = NULL;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > kMaxObjects) {
        return 0;
    }
    *out = v;
    return 1;
}

struct Walk {
    char* queue[kMaxObjects]; /* container ids still to browse */
    int queued;
    int next;
    unsigned long containers;
    unsigned long items;
    int actions;
};

/* Counts the containers and items of one DIDL-Lite page; queues the
 * containers. Returns the number of objects, or -1 when it is not DIDL. */
static int ReadPage(const char* didl, struct Walk* walk) {
    IXML_Document* doc = NULL;
    if (ixmlParseBufferEx(didl, &doc) != IXML_SUCCESS) {
        return -1;
    }
    int objects = 0;
    IXML_Node* root = ixmlNode_getFirstChild((IXML_Node*)doc);
    while (root && ixmlNode_getNodeType(root) != eELEMENT_NODE) {
        root = ixmlNode_getNextSibling(root);
    }
    for (IXML_Node* c = root ? ixmlNode_getFirstChild(root) : NULL; c;
         c = ixmlNode_getNextSibling(c)) {
        const char* name = ixmlNode_getNodeName(c);
        if (ixmlNode_getNodeType(c) != eELEMENT_NODE) {
            continue;
        }
        if (strcmp(name, "container") == 0) {
            const char* id = ixmlElement_getAttribute((IXML_Element*)c, "id");
            if (!id || walk->queued >= kMaxObjects) {
                objects = -1;
                break;
            }
            walk->queue[walk->queued++] = strdup(id);
            ++walk->containers;
            ++objects;
        } else if (strcmp(name, "item") == 0) {
            ++walk->items;
            ++objects;
        }
    }
    ixmlDocument_free(doc);
    return objects;
}

/* Browses one container page by page. */
static int BrowseContainer(UpnpClient_Handle handle, const char* control_url, const char* id,
                           struct Walk* walk) {
    unsigned long start = 0;
    unsigned long total = 1;
    while (start < total) {
        char start_text[24];
        char count_text[16];
        snprintf(start_text, sizeof start_text, "%lu", start);
        snprintf(count_text, sizeof count_text, "%d", kBrowsePage);
        IXML_Document* action =
            UpnpMakeAction("Browse", CONTENT_DIRECTORY, 6, "ObjectID", id, "BrowseFlag",
                           "BrowseDirectChildren", "Filter", "*", "StartingIndex", start_text,
                           "RequestedCount", count_text, "SortCriteria", "");
        IXML_Document* response = NULL;
        int rc = UpnpSendAction(handle, control_url, CONTENT_DIRECTORY, NULL, action, &response);
        ixmlDocument_free(action);
        ++walk->actions;
        unsigned long returned = 0;
        const char* result = NULL;
        if (rc == UPNP_E_SUCCESS) {
            IXML_Element* top = (IXML_Element*)response;
            result = ChildText(top, "Result");
            if (!ParseCount(ChildText(top, "NumberReturned"), &returned) ||
                !ParseCount(ChildText(top, "TotalMatches"), &total)) {
                rc = UPNP_E_BAD_RESPONSE;
            }
        }
        int objects = rc == UPNP_E_SUCCESS && result ? ReadPage(result, walk) : -1;
        if (response) {
            ixmlDocument_free(response);
        }
        if (rc != UPNP_E_SUCCESS || objects < 0 || (unsigned long)objects != returned) {
            Emit("browse %s at %lu failed %d %s", id, start, rc, UpnpGetErrorMessage(rc));
            return 0;
        }
        if (returned == 0) {
            break;
        }
        start += returned;
    }
    return 1;
}

static int BrowseAll(UpnpClient_Handle handle, const char* control_url) {
    static struct Walk walk;
    walk.queue[walk.queued++] = strdup("0");
    int ok = 1;
    while (ok && walk.next < walk.queued) {
        ok = BrowseContainer(handle, control_url, walk.queue[walk.next], &walk);
        ++walk.next;
    }
    for (int i = 0; i < walk.queued; ++i) {
        free(walk.queue[i]);
    }
    if (ok) {
        Emit("browse containers %lu items %lu actions %d", walk.containers, walk.items,
             walk.actions);
    }
    return ok;
}

static int InitialEventSeen(const void* sid) {
    for (int i = 0; i < g_event_count; ++i) {
        if (strcmp(g_events[i].sid, (const char*)sid) == 0) {
            return 1;
        }
    }
    return 0;
}

static int Subscribe(UpnpClient_Handle handle, const char* event_url) {
    Upnp_SID sid;
    int timeout = kSubscriptionSeconds;
    int rc = UpnpSubscribe(handle, event_url, &timeout, sid);
    if (rc != UPNP_E_SUCCESS) {
        Failed("subscribe", rc);
        return 0;
    }
    Emit("subscribe %s %d", sid, timeout);

    pthread_mutex_lock(&g_mutex);
    int seen = WaitUntil(InitialEventSeen, sid, kEventWaitSeconds);
    struct ReceivedEvent first;
    memset(&first, 0, sizeof first);
    for (int i = 0; seen && i < g_event_count; ++i) {
        if (strcmp(g_events[i].sid, sid) == 0) {
            first = g_events[i];
            break;
        }
    }
    pthread_mutex_unlock(&g_mutex);
    if (!seen || first.seq != 0) {
        Emit("event failed %s", seen ? "first SEQ not 0" : "none arrived");
        return 0;
    }
    Emit("event SEQ %d%s", first.seq, first.variables);

    timeout = kSubscriptionSeconds;
    rc = UpnpRenewSubscription(handle, &timeout, sid);
    if (rc != UPNP_E_SUCCESS) {
        Failed("renew", rc);
        return 0;
    }
    Emit("renew %d", timeout);

    rc = UpnpUnSubscribe(handle, sid);
    if (rc != UPNP_E_SUCCESS) {
        Failed("unsubscribe", rc);
        return 0;
    }
    Emit("unsubscribe");
    return 1;
}

static int ParseArgument(const char* text, int low, int high, int* out) {
    char* end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
        return 0;
    }
    *out = (int)v;
    return 1;
}

int main(int argc, char** argv) {
    int tries = 0;
    int mx = 0;
    if (argc != 5 || !ParseArgument(argv[3], 1, kMaxTries, &tries) ||
        !ParseArgument(argv[4], 1, 120, &mx)) {
        fprintf(stderr, "usage: %s INTERFACE UDN TRIES(1-%d) MX\n", argv[0], kMaxTries);
        return 2;
    }
    g_udn = argv[2];
    signal(SIGALRM, OnAlarm);
    alarm(kRunLimitSeconds);

    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_changed, &attr);
    pthread_condattr_destroy(&attr);

    int rc = UpnpInit2(argv[1], 0);
    if (rc != UPNP_E_SUCCESS) {
        Failed("init", rc);
        return 1;
    }
    UpnpClient_Handle handle = -1;
    rc = UpnpRegisterClient(OnUpnpEvent, NULL, &handle);
    if (rc != UPNP_E_SUCCESS) {
        Failed("register", rc);
        UpnpFinish();
        return 1;
    }
    Emit("control point on %s:%u", UpnpGetServerIpAddress(), UpnpGetServerPort());

    int found = Search(handle, tries, mx);
    char location[sizeof g_location];
    pthread_mutex_lock(&g_mutex);
    memcpy(location, g_location, sizeof location);
    pthread_mutex_unlock(&g_mutex);

    struct Service cds = {NULL, NULL};
    int ok = found > 0 && ReadDescription(location, &cds) && BrowseAll(handle, cds.control_url) &&
             Subscribe(handle, cds.event_url);
    free(cds.control_url);
    free(cds.event_url);

    UpnpUnRegisterClient(handle);
    UpnpFinish();
    if (ok && found == tries) {
        Emit("done");
        return 0;
    }
    return 1;
}
