#!/usr/bin/python3
"""Timing client for benchmarks/dlna-server-bench.sh.

  dlna_bench_client.py DESCRIPTION_URL DEADLINE_SECONDS
      --folders PATH --expect NAME=N[,NAME=N...] --library NAME --albums PATH

Containers are named by paths of titles from the root ("Music/Albums"),
one unique title at each step, so that view containers of the same size
(Music/All lists every track too) are never taken for the folder meant;
a missing or doubled title is an error, not a guess. PATH "" is the root.

  1. index: polls until each folder NAME below --folders lists N items;
  2. art: lists every item of those folders until each item of the
     folders --art-required has album art or a thumbnail (upnp:albumArtURI,
     res of a *_TN profile), then fetches each such URL once and checks it
     is a JPEG or PNG: the time until a person sees every picture, whether
     made at index time, after it or on request (nan if not all in time);
  3. browse: pages of 100 of the folder --library;
  4. albums: pages of 100 of the albums container --albums, in rounds;
  5. search: pages of 100 of upnp:class derivedfrom "object.item.audioItem"
     from "0".
Prints one line of figures (seconds from the client's start; milliseconds
of one request and answer, median and p99; errors: requests that failed
and were sent again, at most RETRIES times each). Exit 1 on time-out or
error.
"""
import http.client
import argparse
import re
import statistics
import sys
import time
import urllib.request
import xml.etree.ElementTree as ET
from html import unescape

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"
PAGE = 100
TIMEOUT = 10
MIN_SAMPLES = 100  # pages timed for the albums figure, in rounds
SEARCH = 'upnp:class derivedfrom "object.item.audioItem"'
RETRIES = 3
errors = 0


def control_url(desc_url):
    text = urllib.request.urlopen(desc_url, timeout=TIMEOUT).read().decode()
    root = ET.fromstring(text)
    ns = {"d": "urn:schemas-upnp-org:device-1-0"}
    for s in root.iter("{urn:schemas-upnp-org:device-1-0}service"):
        if s.findtext("d:serviceType", namespaces=ns) == CDS:
            ctl = s.findtext("d:controlURL", namespaces=ns)
            base = re.match(r"(http://[^/]+)", desc_url).group(1)
            return ctl if ctl.startswith("http") else base + ("" if ctl.startswith("/") else "/") + ctl
    raise RuntimeError("no ContentDirectory")


def soap(url, action, args):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>'
            % (action, CDS, "".join("<%s>%s</%s>" % (k, v, k) for k, v in args), action))
    req = urllib.request.Request(url, data=body.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (CDS, action)})
    global errors
    for attempt in range(RETRIES + 1):
        try:
            t = time.monotonic()
            text = urllib.request.urlopen(req, timeout=TIMEOUT).read().decode()
            took = (time.monotonic() - t) * 1000
            break
        except (OSError, http.client.HTTPException):
            if attempt == RETRIES:
                raise
            errors += 1
    total = int(re.search(r"<TotalMatches>(\d+)</TotalMatches>", text).group(1))
    returned = int(re.search(r"<NumberReturned>(\d+)</NumberReturned>", text).group(1))
    result = unescape(re.search(r"<Result>(.*)</Result>", text, re.S).group(1))
    return total, returned, result, took


def browse(url, object_id, start, count):
    return soap(url, "Browse", [("ObjectID", object_id), ("BrowseFlag", "BrowseDirectChildren"),
                                ("Filter", "*"), ("StartingIndex", start),
                                ("RequestedCount", count), ("SortCriteria", "")])


def search(url, object_id, criteria, start, count):
    return soap(url, "Search", [("ContainerID", object_id),
                                ("SearchCriteria", criteria.replace('"', "&quot;")),
                                ("Filter", "*"), ("StartingIndex", start),
                                ("RequestedCount", count), ("SortCriteria", "")])


def children(url, object_id):
    """Every child element of a container, page by page."""
    out, start = [], 0
    while True:
        total, returned, result, _ = browse(url, object_id, start, PAGE)
        out.extend(ET.fromstring(result))
        start += returned
        if returned == 0 or start >= total:
            return out


def resolve(url, path):
    """The id of the container at a path of titles from the root."""
    cid = "0"
    for title in [t for t in path.split("/") if t]:
        found = [c.get("id") for c in children(url, cid)
                 if c.tag == DIDL + "container" and c.findtext(DC + "title") == title]
        if len(found) != 1:
            raise LookupError("%d containers titled %r in %s" % (len(found), title, cid))
        cid = found[0]
    return cid


def art_urls(element):
    urls = [a.text for a in element.findall(UPNP + "albumArtURI") if a.text]
    urls += [r.text for r in element.findall(DIDL + "res")
             if r.text and re.search(r"DLNA\.ORG_PN=(JPEG|PNG)_TN", r.get("protocolInfo", ""))]
    return urls


def fetch_picture(link):
    data = urllib.request.urlopen(link, timeout=TIMEOUT).read()
    if not (data.startswith(b"\xff\xd8") or data.startswith(b"\x89PNG")):
        raise RuntimeError("not a JPEG or PNG: " + link)


def timed_pages(fn, total, rounds=1):
    times = []
    for _ in range(rounds):
        for start in range(0, total, PAGE):
            got_total, returned, _, took = fn(start)
            assert got_total == total and returned == min(PAGE, total - start), (start, returned)
            times.append(took)
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return statistics.median(times), p99


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("description")
    ap.add_argument("deadline", type=float)
    ap.add_argument("--folders", default="", help="title path of the media folder's contents")
    ap.add_argument("--expect", required=True, help="NAME=N,... folders and their item counts")
    ap.add_argument("--library", required=True, help="the folder browsed in pages")
    ap.add_argument("--albums", required=True, help="title path of the albums container")
    ap.add_argument("--art-required", default="", help="NAME,... folders whose items all get art")
    ap.add_argument("--trace", action="store_true", help="art rounds on standard error")
    args = ap.parse_args()
    expect = dict((k, int(v)) for k, v in (e.split("=") for e in args.expect.split(",")))
    prefix = args.folders.strip("/") + "/" if args.folders.strip("/") else ""

    t0 = time.monotonic()
    ids, url, last = None, None, None
    while time.monotonic() - t0 < args.deadline:
        try:
            url = url or control_url(args.description)
            ids = ids or {name: resolve(url, prefix + name) for name in expect}
            if all(browse(url, ids[n], 0, 1)[0] == expect[n] for n in expect):
                break
        except (OSError, LookupError, ET.ParseError, AttributeError) as e:  # not up or not there yet
            last = e
        ids = ids if ids and len(ids) == len(expect) else None
        time.sleep(0.1)
    else:
        print("timed out (%s)" % last)
        return 1
    index_s = time.monotonic() - t0

    required = [n for n in args.art_required.split(",") if n]
    while True:
        links, art_items, missing = set(), 0, 0
        for name in expect:
            items = children(url, ids[name])
            # A listing cut short (an empty page before the end) counts as
            # items still without art.
            missing += max(0, expect[name] - len(items))
            for element in items:
                found = art_urls(element)
                art_items += 1 if found else 0
                missing += 1 if not found and name in required else 0
                links.update(found)
        if args.trace:
            print("art round: %d items with art, %d missing" % (art_items, missing),
                  file=sys.stderr)
        if missing == 0 or time.monotonic() - t0 >= args.deadline:
            break
        time.sleep(0.5)
    for link in sorted(links):
        fetch_picture(link)
    art_s = time.monotonic() - t0 if missing == 0 else float("nan")

    library = expect[args.library]
    browse_med, browse_p99 = timed_pages(lambda s: browse(url, ids[args.library], s, PAGE), library)
    albums_id = resolve(url, args.albums)
    albums = browse(url, albums_id, 0, 1)[0]
    rounds = max(1, -(-MIN_SAMPLES // max(1, -(-albums // PAGE))))
    albums_med, albums_p99 = timed_pages(lambda s: browse(url, albums_id, s, PAGE), albums, rounds)
    tracks = search(url, "0", SEARCH, 0, 1)[0]
    if tracks != library:
        print("search found %d audio items, not %d" % (tracks, library))
        return 1
    search_med, search_p99 = timed_pages(lambda s: search(url, "0", SEARCH, s, PAGE), tracks)
    print("index_s=%.2f art_s=%.2f art_items=%d art_urls=%d browse_median_ms=%.2f "
          "browse_p99_ms=%.2f albums=%d albums_median_ms=%.2f albums_p99_ms=%.2f "
          "search_median_ms=%.2f search_p99_ms=%.2f errors=%d"
          % (index_s, art_s, art_items, len(links), browse_med, browse_p99, albums, albums_med,
             albums_p99, search_med, search_p99, errors))
    return 0


if __name__ == "__main__":
    sys.exit(main())
