// main() for tests that run inside the player's application object. The
// object is built with the given extra arguments and a private runtime
// folder, so its open-documents socket belongs to this test alone.
#pragma once

#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include "player/main_app.h"

#define ZORVAN_MAIN_APP_TEST_MAIN(TestClass, ...)                              \
  int main(int argc, char** argv) {                                            \
    QTemporaryDir runtime;                                                     \
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());                  \
    static std::vector<QByteArray> storage{QByteArray(argv[0]), __VA_ARGS__};  \
    static std::vector<char*> app_argv;                                        \
    for (QByteArray& arg : storage) app_argv.push_back(arg.data());            \
    app_argv.push_back(nullptr);                                               \
    static int app_argc = static_cast<int>(storage.size());                    \
    MainApp app(app_argc, app_argv.data());                                    \
    TestClass test;                                                            \
    return QTest::qExec(&test, argc, argv);                                    \
  }
