// For tests that run inside the player's application object: building it
// with a private runtime folder, so its open-documents socket belongs to this
// test alone, and keeping the alerts it raises instead of showing them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/alerts.h"
#include "player/main_app.h"
#include "tests/support/ui_test_support.h"

// Builds the application object with argv[0] and `args` as its command line
// and runs `tests` inside it; their status is returned. Call once.
inline int RunInMainApp(char** argv, const std::vector<QByteArray>& args, const std::function<int()>& tests) {
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  // Kept for the whole process: Qt holds on to the command line it was given.
  static std::vector<QByteArray> storage;
  static std::vector<char*> app_argv;
  static int app_argc = 0;
  storage.push_back(QByteArray(argv[0]));
  storage.insert(storage.end(), args.begin(), args.end());
  for (QByteArray& arg : storage) app_argv.push_back(arg.data());
  app_argv.push_back(nullptr);
  app_argc = static_cast<int>(storage.size());
  MainApp app(app_argc, app_argv.data());
  return tests();
}

// main() for a test class run inside the application object, with extra
// command-line arguments (QByteArray) after the class.
#define ZORVAN_MAIN_APP_TEST_MAIN(TestClass, ...)             \
  int main(int argc, char** argv) {                           \
    return RunInMainApp(argv, {__VA_ARGS__}, [&] {            \
      TestClass test;                                         \
      return QTest::qExec(&test, argc, argv);                 \
    });                                                       \
  }

// An alert the player raised, as RecordAlerts keeps it.
struct RecordedAlert {
  platform::AlertKind kind;
  QString message;
};

// The alerts raised since RecordAlerts(), oldest first; tests clear it.
inline QList<RecordedAlert>& Alerts() {
  static QList<RecordedAlert> alerts;
  return alerts;
}

// From now on every alert is kept in Alerts() instead of being shown.
inline void RecordAlerts() {
  platform::SetAlertFunction([](platform::AlertKind kind, const QString&, const QString& message) {
    Alerts().append({kind, message});
  });
}

// What a test class run inside the application object reaches for: the
// application's controller and window.
class MainAppTestBase : public QObject {
 protected:
  static EventController* c() { return GetMainApp()->GetEventController(); }
  static MainWindow* w() { return GetMainApp()->GetMainWindow(); }
};

// main() for a test class run inside the application object with movies
// made before it: under settings of this run only, `*fixtures` pointing at
// them (its type's Make() says whether it could make them) and with the
// alerts recorded. 1 when the movies could not be made.
template <typename TestClass, typename MovieFixtures>
int RunWithMovieFixtures(int argc, char** argv, MovieFixtures** fixtures) {
  std::unique_ptr<QTemporaryDir> settings(UsePrivateSettings());
  MovieFixtures made;
  if (!made.Make()) {
    std::fprintf(stderr, "could not make the movie fixtures\n");
    return 1;
  }
  *fixtures = &made;
  RecordAlerts();
  return RunInMainApp(argv, {}, [&] {
    TestClass test;
    return QTest::qExec(&test, argc, argv);
  });
}
