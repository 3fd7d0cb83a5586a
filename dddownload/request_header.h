// The header of every request to the video service and the account service:
// host, a user agent naming the player, its version and platform, the user's
// language and the machine's address. Callers add their own values and hand
// it to a DownloadThread.
#pragma once

#include <QHostInfo>
#include <QString>

#include "common/http_header.h"

// A new header for `method` `path` HTTP/1.1 with "Host" = `host`,
// "User-Agent", "Accept-Language" and "X-User-IP". The caller owns it and
// deletes it after the request has ended. Blocks the calling thread on a
// name lookup of the machine's own host name.
HttpRequestHeader* CreateRequestHeader(const QString& method, const QString& host,
                                       const QString& path);

// "Accept-Language": the system locale's name with "_" turned into "-"
// (en_US -> en-US), computed once per process. Safe on any thread.
const QString& GetAcceptLanguage();

// The parts of the header, for the few callers and tests that need one.
QString AcceptLanguageForLocale(const QString& locale_name);
QString UserAgent();
// The first address of a lookup result as text, "N/A" when it has none.
QString UserIpFromLookup(const QHostInfo& lookup);
