// A fresh process that asks the sign-in state once, as the player does at
// start: prints "signed_in=0|1" and "email=ADDRESS" on two lines.
#include <QCoreApplication>

#include <cstdio>

#include "quon/sign_in_state.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Zorvan"));
  QCoreApplication::setApplicationName(QStringLiteral("Zorvan Video Player"));
  const bool signed_in = IsSignedIn();
  std::printf("signed_in=%d\nemail=%s\n", signed_in ? 1 : 0, qUtf8Printable(GetSignInEmail()));
  return 0;
}
