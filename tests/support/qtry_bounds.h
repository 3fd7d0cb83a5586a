// Qt Test's QTRY_* macros give up after 5 s unless told otherwise: too
// short for a busy two-core machine running the sanitizer builds. In our
// tests they wait as long as WaitFor (tests/support/wait.h); a check that
// holds still returns at once. Included before every test source by
// zorvan_add_qtest (cmake/Zorvan.cmake).
#pragma once

#include <QtTest/qtestcase.h>

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 30000)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 30000)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 30000)
