// The search field: the search URL's encoding, Return, Escape, focus and the
// clear mark of its frame.
#include <QMainWindow>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include "player/maclinux/macsearchbox.h"
#include "player/searchbox.h"
#include "tests/support/private_display.h"
#include "tests/support/ui_test_support.h"

// Each slot builds its own window and MacSearchBox, but the fake browser lives for the whole run
// and its list of opened URLs only grows, so the tests count from a "before" size.
class TestSearchBox : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every slot: the private settings folder has to outlive all the tests, and the
  // fake browser collects whatever Return opens.
  void initTestCase() {
    settings_dir_.reset(UsePrivateSettings());
    browser_ = std::make_unique<FakeBrowser>();
  }

  // Each row pairs typed text with the percent-encoded text expected after "q=". Letters, digits
  // and - . _ ~ pass through unchanged, and every other character is escaped, non-ASCII text byte
  // by byte of its UTF-8 form.
  void SearchUrlEncoding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");  // what follows "q=", or "none"
    QTest::newRow("words and ampersand") << "cats & dogs" << "cats%20%26%20dogs";
    // Leading and trailing spaces are not trimmed but escaped as %20; only text made wholly of
    // whitespace gives no URL.
    QTest::newRow("spaces survive") << " cats " << "%20cats%20";
    QTest::newRow("UTF-8") << QString::fromUtf8("caf\xc3\xa9") << "caf%C3%A9";
    QTest::newRow("unreserved kept") << "a-b.c_d~e" << "a-b.c_d~e";
    QTest::newRow("shell characters") << "\"$(x)`\\" << "%22%24%28x%29%60%5C";
    QTest::newRow("query characters") << "a=b&c?d#e/f+g%" << "a%3Db%26c%3Fd%23e%2Ff%2Bg%25";
    // A tab counts as whitespace too, so this row behaves like the empty one.
    QTest::newRow("blank") << "  \t " << "none";
    QTest::newRow("empty") << "" << "none";
  }
  void SearchUrlEncoding() {
    QFETCH(QString, text);
    QFETCH(QString, query);
    const QString url = SearchBox::SearchUrl(text);
    // "none" is a sentinel for an empty result, so the table needs only two columns.
    if (query == "none") {
      QVERIFY(url.isEmpty());
    } else {
      // Only the query varies; host, port and sourceid are fixed in the expected prefix.
      QCOMPARE(url, "http://127.0.0.1:8931/videosearch?sourceid=kqr&q=" + query);
    }
  }

  void ReturnOpensSearchAndEmptiesField() {
    QMainWindow window;
    auto* box = new MacSearchBox(&window);
    window.setCentralWidget(box);
    QVERIFY(ShowActive(&window));
    SearchBox* edit = box->line_edit();
    // Opened() accumulates across slots, so the expected counts are relative to this size.
    const int before = browser_->Opened().size();

    edit->setFocus();
    // setFocus can take effect only once the window is active, hence the polling.
    QTRY_VERIFY(edit->hasFocus());
    QVERIFY(!edit->showing_placeholder());
    QCOMPARE(edit->text(), QString());
    QTest::keyClicks(edit, "cats & dogs");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), QString());
    QVERIFY(!edit->showing_placeholder());
    // After Return the field has lost its focus, yet it stays empty instead of going back to the
    // placeholder.
    QVERIFY(!edit->hasFocus());
    // The browser may be asked later than the key press, so the count is polled until it rises by
    // one.
    QTRY_COMPARE(browser_->Opened().size(), before + 1);
    QCOMPARE(browser_->Opened().last(),
             QString("http://127.0.0.1:8931/videosearch?sourceid=kqr&q=cats%20%26%20dogs"));

    // Blank text: nothing opens, the field is still emptied.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClicks(edit, "  ");
    // Key_Enter from the keypad is handled like Return.
    QTest::keyClick(edit, Qt::Key_Enter);
    QCOMPARE(edit->text(), QString());
    // A missing open can't be polled for, so a fixed wait gives any late one time to arrive before
    // the count is checked.
    QTest::qWait(300);
    QCOMPARE(browser_->Opened().size(), before + 1);
  }

  void EscapeEmptiesFieldAndSparesWindowShortcut() {
    QMainWindow window;
    auto* box = new MacSearchBox(&window);
    window.setCentralWidget(box);
    // The window's Escape leaves full screen.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    // The spy counts activations of the window's shortcut, which proves whether the field let the
    // key through.
    QSignalSpy activated(escape, &QShortcut::activated);
    QVERIFY(ShowActive(&window));
    SearchBox* edit = box->line_edit();
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClicks(edit, "kittens");
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), QString());
    QVERIFY(!edit->hasFocus());
    // Zero means the field took Escape and it did not also trigger the window's shortcut.
    QCOMPARE(activated.size(), 0);
    // With the focus elsewhere Escape reaches the window.
    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(activated.size(), 1);
  }

  void PlaceholderAndClearMark() {
    QMainWindow window;
    auto* box = new MacSearchBox(&window);
    window.setCentralWidget(box);
    // Giving the window the focus keeps the field unfocused, so it starts out showing its
    // placeholder.
    window.setFocusPolicy(Qt::StrongFocus);  // as the player's window holds it
    window.setFocus();
    QVERIFY(ShowActive(&window));
    SearchBox* edit = box->line_edit();
    QVERIFY(edit->showing_placeholder());
    QCOMPARE(edit->text(), QString("Search Videos"));
    // The placeholder is drawn as ordinary text in grey 160,160,164; once the field is focused its
    // text turns black.
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(160, 160, 164));

    // A click in the clear zone while the placeholder shows does nothing.
    const int w = box->width();
    // x = w − 13 lies in the clear zone at the right end of the frame, and y = 15 is about halfway
    // down the 28-pixel frame.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(w - 13, 15));
    QVERIFY(edit->showing_placeholder());

    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(Qt::black));
    QTest::keyClicks(edit, "owls");
    // Outside the zone (x must be above W - 19): nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(w - 19, 15));
    QCOMPARE(edit->text(), QString("owls"));
    // Inside the zone, with real text showing, the click clears it, brings back the grey
    // placeholder and takes the focus from the field.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(w - 13, 15));
    QVERIFY(edit->showing_placeholder());
    QCOMPARE(edit->text(), QString("Search Videos"));
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(160, 160, 164));
    QVERIFY(!edit->hasFocus());
  }

  void FrameGeometry() {
    MacSearchBox box;
    QCOMPARE(box.sizeHint(), QSize(142, 28));
    QCOMPARE(box.minimumSize(), QSize(142, 28));
    box.resize(box.sizeHint());
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.show();
    // 21 + 100 leaves 21 pixels of frame at the right of the 142-pixel box, and 7 + 19 = 26 leaves
    // 2 pixels below the edit.
    QCOMPARE(box.line_edit()->geometry(), QRect(21, 7, 100, 19));
    // The frame's end images are drawn at their natural size.
    const QImage painted = Render(&box);
    QVERIFY(Contains(painted, QImage(":/images/search_left.png"), 0, 0));
    // (Its first column lies under the ends of the frame's lines.)
    QVERIFY(Contains(painted, QImage(":/images/search_right.png").copy(1, 0, 20, 28), 122, 0));
    // Row 3 at x 60 lies on the frame's top line.
    QCOMPARE(QColor(painted.pixel(60, 3)), QColor(119, 119, 119));
  }

  void CopyFromCarriesTextAndState() {
    MacSearchBox normal;
    MacSearchBox full_screen;
    normal.line_edit()->setFocus();
    // The text is set again after the focus event, so the field holds "moths" whatever dropping
    // the placeholder did to it.
    normal.line_edit()->setText("moths");
    // setFocus on a hidden widget does not focus it; drop the placeholder as a
    // focus would.
    QFocusEvent focus_in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(normal.line_edit(), &focus_in);
    normal.line_edit()->setText("moths");
    full_screen.CopyFrom(normal);
    QCOMPARE(full_screen.line_edit()->text(), QString("moths"));
    // The copy has to arrive in the editing state, with black text and no placeholder.
    QVERIFY(!full_screen.line_edit()->showing_placeholder());
    QCOMPARE(full_screen.line_edit()->palette().color(QPalette::Text), QColor(Qt::black));
  }

 private:
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<FakeBrowser> browser_;
};

ZORVAN_PRIVATE_DISPLAY_MAIN(TestSearchBox)
#include "test_search_box.moc"
