"""Video service routes for tools/test_service.py (load with --plugin).

  POST /_video/movie   JSON {"docid": D, "path": FILE, "ignore_range": B,
                       "trickle_bps": R}: /videodownload?docid=D serves FILE
                       (a movie made by tools/fixture_maker.py); with
                       "ignore_range" true it always serves the whole file,
                       as a server that ignores "begin" and "len"; with
                       "trickle_bps" every answer's body (Content-Length set)
                       goes out in pieces of R/20 bytes every 50 ms
  POST /_video/faults  JSON {"faults": [F, ...]}: appended to a queue; each
                       /videodownload answer takes the next one. F is one of
                         {"drop_after": K}           close after K body bytes
                         {"stall_after": K, "stall_s": S}  send K bytes, then
                                                     nothing for S seconds, close
                         {"zdat": {FIELD: VALUE}}     the body's ZDAT record
                                                     with these fields replaced
                                                     (movi_offset,
                                                     first_video_frame,
                                                     first_audio_frame)
                         {"headers_only": true}     the body up to its first
                                                     media byte: a 200 without
                                                     any frame
                         {} an answer without fault
  POST /_video/reset   forgets movies and faults
  GET /movies/D.kqn    the whole of D's FILE at a URL that is no download URL
                       of the service (no range requests; faults apply)
  GET /videodownload?docid=D[&begin=B&len=L]
                       the whole file, or (with both items) the body of a
                       time-range request: fixture_maker.py slice of B, L ms
                       (B in the movie's time, from its first video frame).
                       Each answer appends {"path", "length", "sent"} (body
                       bytes announced and sent) to DIR/video.jsonl.

Status answers (403 with "Error-Message", 404, 503) come from
/_control/override on the path /videodownload.
"""

import argparse as _argparse
import json as _json
import os as _os
import socket as _socket
import struct as _struct
import sys as _sys
import tempfile as _tempfile
import threading as _threading
import time as _time

_sys.path.insert(0, _os.path.dirname(_os.path.abspath(_sys.argv[0])))
import fixture_maker as _fixture_maker  # noqa: E402

_video_lock = _threading.Lock()
_movies = {}  # docid -> (path, ignore_range, trickle_bps)
_faults = []  # queue of fault dicts


def _take_fault():
    with _video_lock:
        return _faults.pop(0) if _faults else {}


@route(r"^/_video/(movie|faults|reset)$")
def _video_control(req, match, query):
    what = match.group(1)
    data = _json.loads(req.body or b"{}")
    with _video_lock:
        if what == "movie":
            _movies[str(data["docid"])] = (data["path"], bool(data.get("ignore_range", False)),
                                           int(data.get("trickle_bps", 0)))
        elif what == "faults":
            _faults.extend(data.get("faults", []))
        else:
            _movies.clear()
            _faults.clear()
    send_body(req, 200, b"ok")


def _movie_body(path, query):
    if "begin" not in query or "len" not in query:
        with open(path, "rb") as f:
            return f.read()
    with _tempfile.TemporaryDirectory() as d:
        out = _os.path.join(d, "slice.avi")
        args = _argparse.Namespace(input=path, out=out, begin_ms=int(query["begin"][0]),
                                   len_ms=int(query["len"][0]))
        _fixture_maker.cmd_slice(args)
        with open(out, "rb") as f:
            return f.read()


def _patch_zdat(body, fields):
    at = body.find(b"ZDAT")
    if at < 0:
        return body
    names = ("movi_offset", "unused_offset", "unused_value1", "unused_value2",
             "first_video_frame", "first_audio_frame")
    values = dict(zip(names, _struct.unpack_from("<QQIIII", body, at + 8)))
    values.update(fields)
    out = bytearray(body)
    _struct.pack_into("<QQIIII", out, at + 8, *(values[n] & (0xFFFFFFFFFFFFFFFF if n.endswith("offset")
                                                              else 0xFFFFFFFF) for n in names))
    return bytes(out)


@route(r"^/videodownload$")
def _videodownload(req, match, query):
    _serve_movie(req, query.get("docid", [""])[0], query)


@route(r"^/movies/([^/]+)\.kqn$")
def _plain_movie(req, match, query):
    _serve_movie(req, match.group(1), {})


def _serve_movie(req, docid, query):
    with _video_lock:
        movie = _movies.get(docid)
    if movie is None:
        return send_body(req, 404, b"no such movie")
    path, ignore_range, trickle_bps = movie
    try:
        body = _movie_body(path, {} if ignore_range else query)
    except _fixture_maker.FixtureError as e:
        return send_body(req, 416, str(e).encode())
    fault = _take_fault()
    if "zdat" in fault:
        body = _patch_zdat(body, fault["zdat"])
    if fault.get("headers_only"):
        at = body.find(b"movi")
        body = body[:at + 4] if at >= 0 else body
    drop_after = fault.get("drop_after", -1)
    stall_after = fault.get("stall_after", -1)
    req.send_response(200)
    req.send_header("Content-Type", "video/x-msvideo")
    req.send_header("Content-Length", str(len(body)))
    req.end_headers()
    if drop_after >= 0 and drop_after < len(body):
        req.wfile.write(body[:drop_after])
        req.wfile.flush()
        _sent(req, body, drop_after)
        req.close_connection = True
        req.connection.shutdown(_socket.SHUT_RDWR)
        return
    if stall_after >= 0 and stall_after < len(body):
        req.wfile.write(body[:stall_after])
        req.wfile.flush()
        _sent(req, body, stall_after)
        _time.sleep(fault.get("stall_s", 10))
        req.close_connection = True
        return
    if trickle_bps > 0:
        # A slow link: a twentieth of the rate every 50 ms.
        piece = max(1, trickle_bps // 20)
        for at in range(0, len(body), piece):
            try:
                req.wfile.write(body[at:at + piece])
                req.wfile.flush()
            except OSError:
                _sent(req, body, at)
                req.close_connection = True
                return
            _time.sleep(0.05)
    else:
        req.wfile.write(body)
    _sent(req, body, len(body))


def _sent(req, body, n):
    log("video.jsonl", {"path": req.path, "length": len(body), "sent": n})
