/*
 * A line edit for video search that shows a grey placeholder until it gets focus, then builds a
 * search URL on the deployment's web host from the typed text and opens it on Return or Enter.
 * showing_placeholder_ keeps the placeholder text from ever being searched. Search and Escape both
 * empty the field and hand the keyboard focus to the window. Key, focus and paint events repaint
 * the parent when it is a MacSearchBox, and paintEvent draws the lower rim of the frame: blue
 * lines when focused, grey ones otherwise.
 */
#include "player/searchbox.h"

#include <QKeyEvent>
#include <QPainter>
#include <QUrl>

#include "platform/deployment.h"
#include "player/maclinux/macsearchbox.h"
#include "player/url_launcher.h"

namespace {

void SetTextColor(QLineEdit* edit, const QColor& color) {
  QPalette pal = edit->palette();
  // All three colour groups are set, so the colour holds when the window is inactive or the field
  // is disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Text, color);
  }
  edit->setPalette(pal);
}

}  // namespace

SearchBox::SearchBox(QWidget* parent) : QLineEdit(parent) {
  setMinimumSize(100, 18);
  ShowPlaceholder();
}

QSize SearchBox::sizeHint() const { return QSize(100, 18); }

void SearchBox::ShowPlaceholder() {
  showing_placeholder_ = true;
  setText(tr("Search Videos"));
  QFont font("System");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);  // the desktop's 12-point system size on a 72 dpi design
  setFont(font);
  SetTextColor(this, QColor(160, 160, 164));  // the toolkit's standard grey
}

QString SearchBox::SearchUrl(const QString& text) {
  // A blank text such as "   " gives an empty URL, and Search then opens nothing.
  if (text.trimmed().isEmpty()) return QString();
  // Everything but A-Z, a-z, 0-9 and "-._~" is encoded; the text as typed,
  // not trimmed.
  const QByteArray encoded = QUrl::toPercentEncoding(text);
  return QStringLiteral("http://") + platform::GetDeployment().web_host +
         QStringLiteral("/videosearch?sourceid=kqr&q=") + QString::fromLatin1(encoded);
}

void SearchBox::Search() {
  // While the placeholder shows, its text is not searched: the URL stays empty.
  const QString url = showing_placeholder_ ? QString() : SearchUrl(text());
  if (!url.isEmpty()) UrlLauncher::OpenUrl(url);
  clear();
  showing_placeholder_ = false;
  GiveFocusToWindow();
  RepaintFrame();
}

void SearchBox::CopyFrom(const SearchBox& other) {
  setText(other.text());
  setFont(other.font());
  setPalette(other.palette());
  showing_placeholder_ = other.showing_placeholder_;
}

bool SearchBox::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Escape empties the field; it must not reach the window's Escape
    // shortcut, which would leave full screen.
    event->accept();
    clear();
    GiveFocusToWindow();
    return true;
  }
  return QLineEdit::event(event);
}

void SearchBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    Search();
  } else {
    QLineEdit::keyPressEvent(event);
  }
  RepaintFrame();
}

void SearchBox::focusInEvent(QFocusEvent* event) {
  if (showing_placeholder_) {
    clear();
    SetTextColor(this, Qt::black);
    showing_placeholder_ = false;
  }
  QLineEdit::focusInEvent(event);
  RepaintFrame();
}

void SearchBox::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  RepaintFrame();
}

void SearchBox::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  // The lower rim of the frame around the field, which the field covers.
  QPainter painter(this);
  const int w = width();
  auto line = [&](int row, const QColor& color) {
    painter.setPen(color);
    painter.drawLine(0, row, w, row);
  };
  // Rows 16 to 18 are the bottom of the 18-pixel-high field that sizeHint asks for; focus adds a
  // third line at row 16.
  if (hasFocus()) {
    line(16, QColor(219, 232, 243));
    line(17, QColor(167, 193, 216));
    line(18, QColor(144, 183, 217));
  } else {
    line(17, QColor(216, 216, 216));
    line(18, QColor(236, 236, 236));
  }
}

void SearchBox::RepaintFrame() {
  // Only a MacSearchBox parent is repainted; any other parent, or none, is left alone.
  if (auto* frame = dynamic_cast<MacSearchBox*>(parentWidget())) frame->repaint();
}

void SearchBox::GiveFocusToWindow() {
  // Focus moves to the top-level window unless the box is itself that window.
  if (QWidget* top = window(); top != this) top->setFocus(Qt::OtherFocusReason);
}
