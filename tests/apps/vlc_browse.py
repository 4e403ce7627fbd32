#!/usr/bin/python3
"""libvlc's UPnP discovery as a media player's user sees a server.

  vlc_browse.py probe          exit 0 when libvlc and its "upnp" services
                               discovery load, 3 (with a line saying what is
                               missing) when not
  vlc_browse.py browse NAME    find the server called NAME, walk every
                               container libvlc lists below it and print
                               what libvlc shows for each item

Lines printed (browse): "server NAME", "dir TITLE" (a container walked),
then per distinct item URL, once every container was walked: "item URL
PLACES" (in how many containers libvlc listed it), "meta URL KEY VALUE"
(Title, Artist, Album, Genre, TrackNumber, Date), "art URL ARTWORKURL"
(each distinct artwork URL the item had in any of its places) and "slave
URL TYPE URI" (each distinct slave libvlc offers with it), "done". Every
wait is bounded; the exit code is 0 only when the server was found and
each of its containers walked.
"""
import ctypes
import sys
import threading
import time

try:
    import vlc
except (ImportError, OSError, NotImplementedError):  # python3-vlc, or libvlc, missing
    print("python3-vlc missing", flush=True)
    sys.exit(3)

# Headless: nothing is played, and no art or lyrics are looked up on the
# Internet.
VLC_ARGS = ["--intf", "dummy", "--no-video", "--vout", "dummy", "--aout", "dummy",
            "--no-metadata-network-access", "--no-stats", "--verbose", "0"]
DISCOVERY_SECONDS = 60  # libupnp searches again every few seconds
PARSE_SECONDS = 30  # one container's Browse, all pages
MAX_CONTAINERS = 200  # every container is walked, views included
METAS = [("Title", vlc.Meta.Title), ("Artist", vlc.Meta.Artist), ("Album", vlc.Meta.Album),
         ("Genre", vlc.Meta.Genre), ("TrackNumber", vlc.Meta.TrackNumber),
         ("Date", vlc.Meta.Date)]


def emit(*words):
    print(" ".join(str(w) for w in words), flush=True)


# python3-vlc declares libvlc_media_slaves_get one pointer level short (its
# argument is a libvlc_media_slave_t ***), so it is called directly.
_SlaveArray = ctypes.POINTER(ctypes.POINTER(vlc.MediaSlave))
_slaves_get = vlc.dll.libvlc_media_slaves_get
_slaves_get.restype = ctypes.c_uint
_slaves_get.argtypes = [ctypes.c_void_p, ctypes.POINTER(_SlaveArray)]
_slaves_release = vlc.dll.libvlc_media_slaves_release
_slaves_release.restype = None
_slaves_release.argtypes = [_SlaveArray, ctypes.c_uint]
SLAVE_TYPES = {0: "subtitle", 1: "audio"}


def slaves_of(media):
    array = _SlaveArray()
    n = _slaves_get(media._as_parameter_, ctypes.byref(array))
    found = []
    for i in range(n):
        slave = array[i].contents
        kind = SLAVE_TYPES.get(int(slave.type.value), str(slave.type.value))
        found.append((kind, slave.uri.decode("utf-8", "replace")))
    if n:
        _slaves_release(array, n)
    return found


def text(value):
    """A meta value on one line."""
    return " ".join(str(value).split()) if value is not None else ""


def wait_for(event, seconds):
    return event.wait(max(0.0, seconds))


def find_server(discoverer, name):
    """The media of the server called `name`, waiting on the discoverer's
    list events; None after DISCOVERY_SECONDS."""
    listed = discoverer.media_list()
    added = threading.Event()
    listed.event_manager().event_attach(vlc.EventType.MediaListItemAdded,
                                        lambda _e: added.set())
    deadline = time.monotonic() + DISCOVERY_SECONDS
    while True:
        added.clear()
        listed.lock()
        try:
            for i in range(listed.count()):
                media = listed.item_at_index(i)
                if media is not None and media.get_meta(vlc.Meta.Title) == name:
                    return media
        finally:
            listed.unlock()
        if not wait_for(added, deadline - time.monotonic()):
            return None


def parse(media):
    """Browses a container through libvlc's preparser; its children, or
    None when the parse failed or timed out."""
    done = threading.Event()
    media.event_manager().event_attach(vlc.EventType.MediaParsedChanged, lambda _e: done.set())
    if media.parse_with_options(vlc.MediaParseFlag.network, PARSE_SECONDS * 1000) != 0:
        return None
    deadline = time.monotonic() + PARSE_SECONDS + 10  # past libvlc's own timeout
    while media.get_parsed_status().value == 0:  # not parsed yet
        if not wait_for(done, deadline - time.monotonic()):
            return None
        done.clear()
    if media.get_parsed_status().value != vlc.MediaParsedStatus.done.value:
        return None
    children = media.subitems()
    if children is None:
        return []
    children.lock()
    try:
        return [children.item_at_index(i) for i in range(children.count())]
    finally:
        children.unlock()


def browse(name):
    instance = vlc.Instance(VLC_ARGS)
    discoverer = instance.media_discoverer_new("upnp")
    if discoverer is None or discoverer.start() != 0:
        emit("no upnp discovery")
        return 1
    try:
        server = find_server(discoverer, name)
        if server is None:
            emit("not found")
            return 1
        emit("server", server.get_meta(vlc.Meta.Title))
        items = {}  # url: {"places", "metas", "arts", "slaves"}, in the order seen
        queue, walked = [server], 0
        while queue:
            container = queue.pop(0)
            walked += 1
            if walked > MAX_CONTAINERS:
                emit("too many containers")
                return 1
            children = parse(container)
            if children is None:
                emit("parse failed", container.get_mrl())
                return 1
            if container is not server:
                emit("dir", text(container.get_meta(vlc.Meta.Title)))
            for child in children:
                if child.get_type() == vlc.MediaType.directory:
                    queue.append(child)
                    continue
                item = items.setdefault(child.get_mrl(), {"places": 0, "metas": [], "arts": [],
                                                          "slaves": []})
                item["places"] += 1
                if not item["metas"]:
                    item["metas"] = [(key, text(child.get_meta(meta))) for key, meta in METAS]
                art = child.get_meta(vlc.Meta.ArtworkURL)
                if art and art not in item["arts"]:
                    item["arts"].append(art)
                for slave in slaves_of(child):
                    if slave not in item["slaves"]:
                        item["slaves"].append(slave)
        for url, item in items.items():
            emit("item", url, item["places"])
            for key, value in item["metas"]:
                if value:
                    emit("meta", url, key, value)
            for art in item["arts"]:
                emit("art", url, art)
            for kind, uri in item["slaves"]:
                emit("slave", url, kind, uri)
        emit("done")
        return 0
    finally:
        discoverer.stop()
        discoverer.release()
        instance.release()


def probe():
    instance = vlc.Instance(VLC_ARGS)
    if instance is None:
        emit("libvlc does not start")
        return 3
    discoverer = instance.media_discoverer_new("upnp")
    if discoverer is None:
        emit("libvlc has no upnp services discovery (vlc-plugin-base)")
        instance.release()
        return 3
    discoverer.release()
    instance.release()
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "probe":
        return probe()
    if len(sys.argv) == 3 and sys.argv[1] == "browse":
        return browse(sys.argv[2])
    emit("usage: vlc_browse.py probe | browse NAME")
    return 2


if __name__ == "__main__":
    sys.exit(main())
