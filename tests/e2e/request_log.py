#!/usr/bin/env python3
"""Reads the hosted-application fixture's request log (JSON lines):

  request_log.py documents LOG HOST   "DEST PATH" for each page request of
                                      HOST (Sec-Fetch-Dest document or iframe)
  request_log.py loads LOG            one line per load report of
                                      --report-loads: "PAGE FRAME VERSION
                                      STORED MARK LINKS" (LINKS as ID:X,Y;...)
  request_log.py header LOG PATH NAME the header NAME of the last request
                                      for PATH ("-" when none was sent)
  request_log.py times LOG PATH_PREFIX
                                      the log time (seconds since the epoch)
                                      of each request whose path starts so
"""
import json
import sys
import urllib.parse


def entries(log):
    try:
        with open(log, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        yield json.loads(line)
                    except ValueError:
                        pass  # a line being written
    except FileNotFoundError:
        return


def main():
    command, log = sys.argv[1], sys.argv[2]
    if command == "documents":
        host = sys.argv[3]
        for e in entries(log):
            dest = e["headers"].get("Sec-Fetch-Dest", "")
            if e["host"] == host and dest in ("document", "iframe"):
                print(dest, e["path"])
    elif command == "loads":
        for e in entries(log):
            url = urllib.parse.urlsplit(e["path"])
            if url.path != "/__loaded":
                continue
            q = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            get = lambda k: q.get(k, [""])[0] or "-"
            print(get("page"), get("frame"), get("version"), get("stored"), get("mark"), get("links"))
    elif command == "header":
        value = "-"
        for e in entries(log):
            if e["path"] == sys.argv[3]:
                value = e["headers"].get(sys.argv[4], "-")
        print(value)
    elif command == "times":
        for e in entries(log):
            if e["path"].startswith(sys.argv[3]):
                print(repr(e["time"]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
