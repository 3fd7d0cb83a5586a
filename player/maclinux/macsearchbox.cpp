/*
 * Draws a rounded search field from two end images and coloured rows, with a frameless SearchBox
 * child between the ends that does the typing. Each change of the field's text repaints the frame,
 * so the right end can switch to its clear-mark image, and a press on that mark hands the field
 * back to its placeholder. The six end images are loaded once, on the first paint, and every box
 * shares them.
 */
#include "player/maclinux/macsearchbox.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kEndWidth = 21;  // px, each end image
constexpr int kHeight = 28;    // px

// The six end images (21 x 28, opaque), loaded once per process.
struct FrameImages {
  QImage left_focus{":/images/search_left_focus.png"};
  QImage right_focus{":/images/search_right_focus.png"};
  QImage right_clear_focus{":/images/search_right_clear_focus.png"};
  QImage left{":/images/search_left.png"};
  QImage right{":/images/search_right.png"};
  QImage right_clear{":/images/search_right_clear.png"};
};

// A function-local static, so the images are read on the first call, and the language makes that
// one-time load thread-safe.
const FrameImages& Images() {
  static const FrameImages images;
  return images;
}

}  // namespace

MacSearchBox::MacSearchBox(QWidget* parent) : QWidget(parent), line_edit_(new SearchBox(this)) {
  line_edit_->setFrame(false);
  // The field sits 7 px down, between the 21-px ends; its width comes from the widget's width at
  // construction.
  line_edit_->setGeometry(kEndWidth, 7, width() - 2 * kEndWidth, 16);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setMinimumSize(sizeHint());
  // The right end shows the clear mark only while there is text.
  QObject::connect(line_edit_, &QLineEdit::textChanged, this, [this] { update(); });
}

MacSearchBox::~MacSearchBox() = default;

// The field's own width hint plus both ends; the height is always 28.
QSize MacSearchBox::sizeHint() const {
  return QSize(line_edit_->sizeHint().width() + 2 * kEndWidth, kHeight);
}

void MacSearchBox::CopyFrom(const MacSearchBox& other) { line_edit_->CopyFrom(*other.line_edit_); }

void MacSearchBox::resizeEvent(QResizeEvent*) {
  // Only the size changes: the field keeps its place at (21, 7) and spans the gap between the
  // ends.
  line_edit_->resize(width() - 2 * kEndWidth, 19);
}

void MacSearchBox::mousePressEvent(QMouseEvent* event) {
  const int w = width();
  const QPoint p = event->position().toPoint();
  // The clear mark's box is x strictly between w - 19 and w - 7 and y from 8 to 22; for a 142-px
  // box that is x 124 to 134. It only counts while real text is shown.
  if (!line_edit_->showing_placeholder() && p.x() > w - 19 && p.x() < w - 7 && p.y() > 7 &&
      p.y() <= 22) {
    // The clear mark: back to the placeholder, focus away from the field.
    line_edit_->ShowPlaceholder();
    line_edit_->clearFocus();
    // Repaint at once, so the right end drops the clear mark before the next event.
    repaint();
    return;
  }
  // Any other press goes to QWidget as usual.
  QWidget::mousePressEvent(event);
}

void MacSearchBox::paintEvent(QPaintEvent*) {
  const FrameImages& images = Images();
  const bool focused = line_edit_->hasFocus();
  // A placeholder shown in the field counts as no text, even though it fills text().
  const bool has_text = !line_edit_->showing_placeholder() && !line_edit_->text().isEmpty();
  const QImage& left = focused ? images.left_focus : images.left;
  const QImage& right = focused ? (has_text ? images.right_clear_focus : images.right_focus)
                                : (has_text ? images.right_clear : images.right);
  const int w = width();
  QPainter painter(this);
  painter.drawImage(0, 0, left);
  painter.drawImage(w - kEndWidth, 0, right);

  QPen pen;
  pen.setWidth(1);
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::BevelJoin);
  // Rows of the frame between the ends: {row, focused colour, unfocused colour}.
  struct Row {
    int y;
    QColor focus;
    QColor plain;
  };
  static const Row kRows[] = {
      {0, QColor(202, 215, 226), QColor(236, 236, 236)},
      {1, QColor(174, 200, 223), QColor(236, 236, 236)},
      {2, QColor(146, 185, 219), QColor(236, 236, 236)},
      {3, QColor(123, 149, 172), QColor(119, 119, 119)},
      {4, QColor(199, 199, 199), QColor(199, 199, 199)},
      {5, QColor(241, 241, 241), QColor(241, 241, 241)},
      {6, QColor(255, 255, 255), QColor(255, 255, 255)},
      {24, QColor(216, 216, 216), QColor(216, 216, 216)},
      {26, QColor(171, 197, 220), QColor(236, 236, 236)},
      {27, QColor(195, 208, 219), QColor(236, 236, 236)},
  };
  // Lines run only between the ends; rows 7 to 23 and row 25 are left to the field and the
  // background.
  for (const Row& row : kRows) {
    pen.setColor(focused ? row.focus : row.plain);
    painter.setPen(pen);
    painter.drawLine(kEndWidth, row.y, w - kEndWidth, row.y);
  }
}
