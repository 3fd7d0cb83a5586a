// The "Video Info" dialog: a small picture of the loaded movie, its title,
// its length and its description, all from the loaded MovieManager of the
// application's controller. The picture is decoded once, in the constructor,
// with a decoder of its own that is released before the constructor returns.
// Built, run modally and destroyed by MainWindow::DisplayPropertiesDialog;
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class MovieManager;
class QLabel;
class QPushButton;
class QTextEdit;

class VideoPropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  // From the application controller's loaded movie.
  VideoPropertiesDialog();
  // From the given movie (null: no movie, the texts of an empty table).
  explicit VideoPropertiesDialog(MovieManager* movie);

  // Blank lines separate paragraphs; single line breaks join lines with a
  // space.
  static QString ReflowDescription(const QString& text);
  // "Video Length: m:ss" for a positive "duration" in ms, else empty.
  static QString LengthText(const QString& duration);

  // The picture's side, px.
  static constexpr int kPictureSize = 48;
  // The movie time the picture is taken from, ms.
  static constexpr unsigned kPictureTime = 7000;

 public slots:
  void HandleOk();

 private:
  void Build(MovieManager* movie);

  QLabel* picture_label_ = nullptr;  // null when there is no picture
  QLabel* title_label_ = nullptr;
  QTextEdit* description_ = nullptr;
  QLabel* length_label_ = nullptr;
  QPushButton* ok_button_ = nullptr;
};
