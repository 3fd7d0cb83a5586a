#include "platform/system_proxy.h"

#include <QUrl>

namespace platform {

SystemProxy ParseSystemProxy(const QString& value) {
  SystemProxy proxy;
  const QString trimmed = value.trimmed();
  if (trimmed.isEmpty()) return proxy;
  proxy.enabled = true;
  // A bare "host:port" has no scheme; give it one so that QUrl reads the
  // authority instead of taking "host" for a scheme.
  const QUrl url(trimmed.contains(QStringLiteral("://")) ? trimmed
                                                         : QStringLiteral("http://") + trimmed);
  if (!url.isValid()) return proxy;
  proxy.host = url.host();
  proxy.port = url.port(0);
  if (proxy.port < 0 || proxy.port > 65535) proxy.port = 0;
  return proxy;
}

SystemProxy GetSystemProxy(bool https) {
  const char* lower = https ? "https_proxy" : "http_proxy";
  const char* upper = https ? "HTTPS_PROXY" : "HTTP_PROXY";
  QString value = qEnvironmentVariable(lower);
  if (value.trimmed().isEmpty()) value = qEnvironmentVariable(upper);
  return ParseSystemProxy(value);
}

}  // namespace platform
