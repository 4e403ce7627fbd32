#!/usr/bin/python3
"""Browse timing client for benchmarks/dlna-server-bench.sh.

  dlna_bench_client.py DESCRIPTION_URL ITEMS DEADLINE_SECONDS

Polls the server's ContentDirectory until some container lists ITEMS
children (found by walking containers from "0", three levels deep), then
browses that container in pages of 100. Prints one line:
  ready_s=S pages=N median_ms=M p99_ms=P
where ready_s counts from the client's start. Exit 1 on time-out.
"""
import re
import statistics
import sys
import time
import urllib.request
import xml.etree.ElementTree as ET
from html import unescape

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
PAGE = 100
TIMEOUT = 10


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


def browse(url, object_id, start, count):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren'
            '</BrowseFlag><Filter>*</Filter><StartingIndex>%d</StartingIndex><RequestedCount>%d'
            '</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
            % (CDS, object_id, start, count))
    req = urllib.request.Request(url, data=body.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % CDS})
    text = urllib.request.urlopen(req, timeout=TIMEOUT).read().decode()
    total = int(re.search(r"<TotalMatches>(\d+)</TotalMatches>", text).group(1))
    returned = int(re.search(r"<NumberReturned>(\d+)</NumberReturned>", text).group(1))
    result = unescape(re.search(r"<Result>(.*)</Result>", text, re.S).group(1))
    return total, returned, result


def find_container(url, items):
    queue = [("0", 0)]
    while queue:
        cid, depth = queue.pop(0)
        total, _, result = browse(url, cid, 0, 0 if depth < 3 else 1)
        if total == items and cid != "0":
            return cid
        if depth < 3:
            for m in re.finditer(r'<container id="([^"]+)"', result):
                queue.append((m.group(1), depth + 1))
    return None


def main():
    desc, items, deadline = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    t0 = time.monotonic()
    cid = None
    while time.monotonic() - t0 < deadline:
        try:
            url = control_url(desc)
            cid = find_container(url, items)
            if cid is not None:
                break
        except Exception:  # not up yet
            pass
        time.sleep(0.1)
    if cid is None:
        print("timed out")
        return 1
    ready = time.monotonic() - t0
    times = []
    for start in range(0, items, PAGE):
        t = time.monotonic()
        _, returned, _ = browse(url, cid, start, PAGE)
        times.append((time.monotonic() - t) * 1000)
        assert returned == min(PAGE, items - start), (start, returned)
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print("ready_s=%.2f pages=%d median_ms=%.2f p99_ms=%.2f"
          % (ready, len(times), statistics.median(times), p99))
    return 0


if __name__ == "__main__":
    sys.exit(main())
