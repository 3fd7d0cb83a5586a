"""Update service routes for tools/test_service.py (load with --plugin).

The update engine asks GET /updatecheck_mac?auv=1&r=...&pv=... and fetches the
file that the reply's "url" names. Both answers are scripted:

  GET  /updatecheck_mac     the scripted check reply (default: 404 "no offer")
  GET  /updates/NAME        the payload stored under NAME, the raw path's
                            rest ("" for /updates/ and /updates); 404 when
                            none
  POST /_update/check       JSON {"body": TEXT, "status": S (default 200)}:
                            the reply of every later check; TEXT is sent as
                            UTF-8 unless "body_latin1" gives raw bytes instead.
                            With "silent_s": N a check gets no answer at all
                            for N seconds, then the connection closes; with
                            "trickle_ms": T the reply's headers go out at once
                            and its body one byte every T ms
  POST /_update/payload     JSON {"name": NAME, "base64": DATA,
                            "drop_after": K}: stores a payload; with K the
                            answer announces the whole length, sends K bytes
                            and closes the connection
  POST /_update/reset       forgets the reply and the payloads

Every request is in DIR/requests.jsonl like any other.
"""

import base64 as _base64
import json as _json
import socket as _socket
import threading as _threading
import time as _time

_update_lock = _threading.Lock()
_check = None     # {"body": bytes, "status": int, "silent_s": float, "trickle_ms": int}
_payloads = {}    # name -> {"data": bytes, "drop_after": int}


@route(r"^/_update/(check|payload|reset)$")
def _update_control(req, match, query):
    global _check
    what = match.group(1)
    data = _json.loads(req.body or b"{}")
    with _update_lock:
        if what == "check":
            if "body_latin1" in data:
                body = data["body_latin1"].encode("latin-1")
            else:
                body = data.get("body", "").encode("utf-8")
            _check = {"body": body, "status": int(data.get("status", 200)),
                      "silent_s": float(data.get("silent_s", 0)),
                      "trickle_ms": int(data.get("trickle_ms", 0))}
        elif what == "payload":
            _payloads[data["name"]] = {"data": _base64.b64decode(data["base64"]),
                                       "drop_after": int(data.get("drop_after", -1))}
        else:
            _check = None
            _payloads.clear()
    send_body(req, 200, b"ok")


@route(r"^/updatecheck_mac$")
def _update_check(req, match, query):
    with _update_lock:
        check = _check
    if check is None:
        return send_body(req, 404, b"no offer")
    if check["silent_s"] > 0:
        _time.sleep(check["silent_s"])
        req.close_connection = True
        return
    if check["trickle_ms"] > 0:
        body = check["body"]
        req.send_response(check["status"])
        req.send_header("Content-Type", "text/plain")
        req.send_header("Content-Length", str(len(body)))
        req.end_headers()
        req.wfile.flush()
        for i in range(len(body)):
            req.wfile.write(body[i:i + 1])
            req.wfile.flush()
            _time.sleep(check["trickle_ms"] / 1000.0)
        return
    send_body(req, check["status"], check["body"])


@route(r"^/updates(?:/(.*))?$")
def _update_payload(req, match, query):
    with _update_lock:
        payload = _payloads.get(match.group(1) or "")
    if payload is None:
        return send_body(req, 404, b"no such update")
    body = payload["data"]
    drop_after = payload["drop_after"]
    req.send_response(200)
    req.send_header("Content-Type", "application/octet-stream")
    req.send_header("Content-Length", str(len(body)))
    req.end_headers()
    if 0 <= drop_after < len(body):
        req.wfile.write(body[:drop_after])
        req.wfile.flush()
        req.close_connection = True
        req.connection.shutdown(_socket.SHUT_RDWR)
        return
    req.wfile.write(body)
