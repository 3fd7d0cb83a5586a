// The system's HTTP and HTTPS proxies. On this platform they are the
// environment's http_proxy / https_proxy (lower-case first, then the
// upper-case forms), read afresh on every call. Only the enable state, the
// host and the port are taken: exceptions (no_proxy) and automatic
// configuration are not consulted. Safe on any thread.
#pragma once

#include <QString>

namespace platform {

struct SystemProxy {
  bool enabled = false;  // the variable is set and not empty
  QString host;          // ASCII, empty when none
  int port = 0;          // 0 when the value names none
};

// The proxy for "https" requests when `https`, else for "http" requests.
SystemProxy GetSystemProxy(bool https);

// Parses one variable's value: "host:port", "http://host:port/" or
// "http://user:password@host:port"; user and password are ignored.
SystemProxy ParseSystemProxy(const QString& value);

}  // namespace platform
