"""Account service routes for tools/test_service.py (load with --plugin).

The player signs in with an HTTPS form POST to /accounts/ClientAuth on the
"https" listener (certificate from the test CA).

  POST /accounts/ClientAuth  form fields Email and Passwd (percent-encoded
                       UTF-8). Takes the next scripted answer when there is
                       one; otherwise a known user with the right password
                       gets 200 "SID=S\\nLSID=L\\n", anybody else 403
                       "Error=badauth\\n". Every request's raw body is
                       appended to DIR/accounts.jsonl as {"body": latin-1
                       text of its bytes, "content_length": header value,
                       "content_type": header value, "server": listener}.
  POST /_account/user     JSON {"email": E, "password": P, "sid": S,
                       "lsid": L}: adds or replaces a user
  POST /_account/answers  JSON {"answers": [A, ...]}: appended to a queue;
                       each sign-in takes the next one. A is one of
                         {"error": CODE}                403 "Error=CODE"
                         {"error": "cr", "url": U}      403 "Error=cr\\nUrl=U"
                         {"body": TEXT, "status": S}    that answer as it is
                         {"delay_s": D, ...}            waits D seconds first
                                                        (then the rest of A, or
                                                        the normal answer)
                         {"empty": true}                200 with no body
                         {"redirect": LOCATION, "status": S}
                                                        S (default 302) to
                                                        LOCATION
  POST /_account/reset    forgets users and answers
"""

import json as _json
import os as _os
import sys as _sys
import threading as _threading
import time as _time
import urllib.parse as _urlparse

_account_lock = _threading.Lock()
_users = {}    # email -> {"password", "sid", "lsid"}
_answers = []  # queue of scripted answers


def _account_dir():
    """The service's folder (--dir), where requests.jsonl is written too."""
    args = _sys.argv
    for i, arg in enumerate(args):
        if arg == "--dir" and i + 1 < len(args):
            return _os.path.abspath(args[i + 1])
        if arg.startswith("--dir="):
            return _os.path.abspath(arg[len("--dir="):])
    return "."


def _log_account(req):
    record = {"server": req.server.name,
              "body": req.body.decode("latin-1"),
              "content_length": req.headers.get("Content-Length"),
              "content_type": req.headers.get("Content-Type")}
    with _account_lock:
        with open(_os.path.join(_account_dir(), "accounts.jsonl"), "a", encoding="utf-8") as f:
            f.write(_json.dumps(record) + "\n")


@route(r"^/_account/(user|answers|reset)$")
def _account_control(req, match, query):
    what = match.group(1)
    data = _json.loads(req.body or b"{}")
    with _account_lock:
        if what == "user":
            _users[data["email"]] = {"password": data.get("password", ""),
                                     "sid": data.get("sid", ""), "lsid": data.get("lsid", "")}
        elif what == "answers":
            _answers.extend(data.get("answers", []))
        else:
            _users.clear()
            _answers.clear()
    send_body(req, 200, b"ok")


def _form(body):
    """The form's fields, each decoded from percent-encoded UTF-8."""
    fields = {}
    for pair in body.split(b"&"):
        key, _, value = pair.partition(b"=")
        fields[_urlparse.unquote_to_bytes(key).decode("utf-8", "replace")] = \
            _urlparse.unquote_to_bytes(value).decode("utf-8", "replace")
    return fields


@route(r"^/accounts/ClientAuth$")
def _client_auth(req, match, query):
    _log_account(req)
    with _account_lock:
        answer = _answers.pop(0) if _answers else {}
    if "delay_s" in answer:
        _time.sleep(answer["delay_s"])
    if answer.get("empty"):
        return send_body(req, 200, b"")
    if "redirect" in answer:
        return send_body(req, int(answer.get("status", 302)), b"moved",
                         headers=[("Location", answer["redirect"])])
    if "body" in answer:
        return send_body(req, int(answer.get("status", 200)), answer["body"].encode("utf-8"))
    if "error" in answer:
        text = "Error=%s\n" % answer["error"]
        if "url" in answer:
            text += "Url=%s\n" % answer["url"]
        return send_body(req, 403, text.encode("utf-8"))
    fields = _form(req.body)
    with _account_lock:
        user = _users.get(fields.get("Email"))
    if user is None or user["password"] != fields.get("Passwd"):
        return send_body(req, 403, b"Error=badauth\n")
    send_body(req, 200, ("SID=%s\nLSID=%s\n" % (user["sid"], user["lsid"])).encode("utf-8"))
