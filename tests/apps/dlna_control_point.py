#!/usr/bin/python3
"""A GUPnP control point for the media host's tests.

  dlna_control_point.py browse UDN      walk the folder tree and each view, then
                                        try two faults
  dlna_control_point.py subscribe UDN   print SystemUpdateID events as they come

Lines printed: "found NAME", "item CLASS URL", "extra URL" and "res
PROTOCOLINFO URL" (further res of the item before it), "art PROFILEID URL"
(its upnp:albumArtURI), "track TITLE|NUMBER|GENRE|ALBUMARTIST|COMPOSER|DATE"
(music with a track number), "containers N" (of the folder tree), "rootviews
ID ID..." (the root's view containers), "view ID ITEMS CONTAINERS match" (a
view walked: "match" when it lists each folder tree item of its kind once,
else "mismatch"), "playlist TITLE ITEMS match" (a playlist of the folder
tree: "match" when each item refers to a folder tree item under an id of
the playlist's), "search TITLE|TITLE..." (the
tracks of the test genre by track number), "faults CODE CODE",
"SystemUpdateID N".
Every wait is bounded; the exit code is 0 only when the device was found
(and, browsing, the whole tree walked).
"""
import sys
import warnings

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
DISCOVERY_SECONDS = 30
PAGE = 7  # small pages, so paging is exercised
MAX_OBJECTS = 5000
# The views below the root and the item classes each lists.
VIEWS = [("music.all", "object.item.audioItem"), ("music.artists", "object.item.audioItem"),
         ("music.albums", "object.item.audioItem"), ("music.genres", "object.item.audioItem"),
         ("videos", "object.item.videoItem"), ("photos", "object.item.imageItem")]
DIDL_NS = {
    "d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/",
    "dlna": "urn:schemas-dlna-org:metadata-1-0/",
}
GENRE = "Test Genre"  # of the test's music library


def emit(*words):
    print(" ".join(str(w) for w in words), flush=True)


def browse(cds, object_id, flag, start, count):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [GObject.Value(str, object_id), GObject.Value(str, flag), GObject.Value(str, "*"),
              GObject.Value(GObject.TYPE_UINT, start), GObject.Value(GObject.TYPE_UINT, count),
              GObject.Value(str, "")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    cds.call_action(action, None)
    ok, out = action.get_result_list(
        ["Result", "NumberReturned", "TotalMatches", "UpdateID"],
        [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT, GObject.TYPE_UINT])
    return out


def search(cds, criteria, sort):
    names = ["ContainerID", "SearchCriteria", "Filter", "StartingIndex", "RequestedCount",
             "SortCriteria"]
    values = [GObject.Value(str, "0"), GObject.Value(str, criteria), GObject.Value(str, "*"),
              GObject.Value(GObject.TYPE_UINT, 0), GObject.Value(GObject.TYPE_UINT, 0),
              GObject.Value(str, sort)]
    action = GUPnP.ServiceProxyAction.new_from_list("Search", names, values)
    cds.call_action(action, None)
    ok, out = action.get_result_list(["Result"], [GObject.TYPE_STRING])
    return out[0]


def role_text(item, tag, role):
    for e in item.findall(tag, DIDL_NS):
        if e.get("role") == role:
            return e.text or ""
    return ""


def walk(cds, top, aside):
    """Items and containers below `top`; the root's views and the folder
    tree's playlists are collected in `aside` and not walked."""
    import xml.etree.ElementTree as ET
    items, containers, queue = [], 0, [top]
    while queue:
        cid = queue.pop(0)
        start, total = 0, None
        while total is None or start < total:
            result, returned, total, _ = browse(cds, cid, "BrowseDirectChildren", start, PAGE)
            if returned == 0:
                break
            root = ET.fromstring(result)
            for c in root.findall("d:container", DIDL_NS):
                if cid == "0" and not c.get("id").isdigit():
                    aside.setdefault("views", []).append(c.get("id"))
                    continue
                if (top == "0" and c.findtext("upnp:class", namespaces=DIDL_NS)
                        == "object.container.playlistContainer"):
                    aside.setdefault("playlists", []).append(
                        (c.get("id"), c.findtext("dc:title", namespaces=DIDL_NS)))
                    continue
                containers += 1
                queue.append(c.get("id"))
            for i in root.findall("d:item", DIDL_NS):
                res = i.findall("d:res", DIDL_NS)
                art = i.find("upnp:albumArtURI", DIDL_NS)
                track = i.findtext("upnp:originalTrackNumber", namespaces=DIDL_NS)
                items.append({
                    "id": i.get("id"),
                    "ref": i.get("refID"),
                    "title": i.findtext("dc:title", namespaces=DIDL_NS),
                    "class": i.findtext("upnp:class", namespaces=DIDL_NS),
                    "url": res[0].text if res else "",
                    "protocolInfo": res[0].get("protocolInfo") if res else "",
                    "extra": [(r.text, r.get("protocolInfo")) for r in res[1:]],
                    "art": (art.get("{%s}profileID" % DIDL_NS["dlna"]), art.text)
                    if art is not None else None,
                    "track": None if track is None else "|".join([
                        i.findtext("dc:title", namespaces=DIDL_NS), track,
                        i.findtext("upnp:genre", default="", namespaces=DIDL_NS),
                        role_text(i, "upnp:artist", "AlbumArtist"),
                        role_text(i, "upnp:author", "Composer"),
                        i.findtext("dc:date", default="", namespaces=DIDL_NS)]),
                })
            start += returned
            if len(items) > MAX_OBJECTS:
                return items, containers
    return items, containers


def fault_of(cds, object_id, flag):
    try:
        browse(cds, object_id, flag, 0, 0)
    except GLib.Error as e:
        return e.code
    return 0


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    mode, udn = sys.argv[1], sys.argv[2]
    loop = GLib.MainLoop()
    state = {"ok": False}
    ctx = GUPnP.Context.new("peer0", 0)
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, proxy):
        if proxy.get_udn() != udn or "cds" in state:
            return
        cds = proxy.get_service(CDS)
        state["cds"] = cds
        emit("found", proxy.get_friendly_name())
        if mode == "browse":
            aside = {}
            items, containers = walk(cds, "0", aside)
            import xml.etree.ElementTree as ET
            for item in items:
                emit("item", item["class"], item["url"])
                for url, info in item["extra"]:
                    emit("extra", url)
                    emit("res", info, url)
                if item["art"] is not None:
                    emit("art", item["art"][0], item["art"][1])
                if item["track"] is not None:
                    emit("track", item["track"])
            emit("containers", containers)
            emit("rootviews", *aside.get("views", []))
            tree_ids = set(i["id"] for i in items)
            for pid, title in aside.get("playlists", []):
                listed, _ = walk(cds, pid, {})
                ok = all(i["ref"] in tree_ids and i["id"] == pid + "/" + i["ref"]
                         for i in listed)
                emit("playlist", title, len(listed), "match" if ok else "mismatch")
            for view, cls in VIEWS:
                listed, lists = walk(cds, view, {})
                want = sorted(i["id"] for i in items
                              if i["id"].isdigit() and i["class"].startswith(cls))
                ok = sorted(i["ref"] or "" for i in listed) == want and all(
                    i["id"].endswith("/" + (i["ref"] or "")) for i in listed)
                emit("view", view, len(listed), lists, "match" if ok else "mismatch")
            found = ET.fromstring(search(cds, 'upnp:genre = "%s"' % GENRE,
                                         "+upnp:originalTrackNumber"))
            emit("search", "|".join(i.findtext("dc:title", namespaces=DIDL_NS)
                                    for i in found.findall("d:item", DIDL_NS)))
            emit("faults", fault_of(cds, "999999", "BrowseMetadata"),
                 fault_of(cds, "0", "BrowseSideways"))
            state["ok"] = True
            loop.quit()
        else:
            def on_update(_proxy, _variable, value):
                emit("SystemUpdateID", value)
            cds.add_notify("SystemUpdateID", GObject.TYPE_UINT, on_update)
            cds.set_subscribed(True)
            state["ok"] = True  # the test decides what it needed to see

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    seconds = DISCOVERY_SECONDS if mode == "browse" else int(sys.argv[3])
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    if "cds" not in state:
        emit("not found")
    return 0 if state["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
