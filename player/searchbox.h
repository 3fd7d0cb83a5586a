// The video search field: a line edit with a grey "Search Videos"
// placeholder; Return opens the service's search page for the text in the
// browser. GUI thread only.
#pragma once

#include <QLineEdit>

class SearchBox : public QLineEdit {
  Q_OBJECT

 public:
  explicit SearchBox(QWidget* parent = nullptr);

  QSize sizeHint() const override;

  // Shows the grey placeholder in place of any text.
  void ShowPlaceholder();
  // Opens the search page for the current text (when it is not blank), then
  // empties the field and hands the keyboard focus to the window.
  void Search();
  // Copies text, font, palette and placeholder state (the other control
  // pane's box, when full screen begins or ends).
  void CopyFrom(const SearchBox& other);

  bool showing_placeholder() const { return showing_placeholder_; }

  // The search page's URL for a text, the text percent-encoded once as UTF-8;
  // empty when the text is blank.
  static QString SearchUrl(const QString& text);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void RepaintFrame();
  void GiveFocusToWindow();

  bool showing_placeholder_ = false;
};
