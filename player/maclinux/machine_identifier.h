// The identifier that the update check sends for this machine. The raw
// machine id never leaves the machine: the "serial number" is an
// application-specific id derived from it with a keyed hash (the way systemd
// derives application-specific machine ids), and the identifier is the SHA-1
// of that text, cut to 16 bytes and written as 32 lower-case hex digits.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What stands in for a serial number that cannot be read.
inline constexpr char kZRSerialNumberFallback[] = "000000000";

// The files that hold the machine id, tried in this order.
QStringList MachineIdFiles();

// The application-specific id of a machine id given as the text of a
// machine-id file (32 hex digits and a line end): HMAC-SHA256 keyed with the
// machine id's 16 bytes over our application's 16-byte key, cut to 16 bytes
// and marked as a version-4 UUID, as 32 lower-case hex digits. Empty when the
// text is not a machine id.
QByteArray ApplicationSpecificMachineId(const QByteArray& machine_id_text);

// The machine's "serial number": the application-specific id of the first of
// `files` that holds a machine id, else "000000000".
QByteArray MachineSerialNumber(const QStringList& files = MachineIdFiles());

// SHA-1 over the serial number's bytes, the first 16 digest bytes as 32
// lower-case hex digits.
QString MachineIdentifierForSerialNumber(const QByteArray& serial_number);
