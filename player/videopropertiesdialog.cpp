/*
 * Builds the "Video Info" dialog for a movie. Build reads the title, duration and description from
 * the movie's metadata and shows "No title" when the title is empty. It lays them out in a grid
 * with a picture decoded at kPictureTime, and the OK button closes the dialog as accepted. The
 * default constructor takes the movie loaded in the main app's event controller. Without a movie,
 * or without its metadata, the dialog shows only "No title", no length and no description.
 */
#include "player/videopropertiesdialog.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/movie_metadata.h"
#include "player/moviemanager.h"
#include "player/shared_helpers.h"
#include "player/thumbnailer.h"

namespace {

constexpr int kDescriptionMinimumWidth = 290;  // px
constexpr int kDialogMinimumWidth = 320;       // px
constexpr int kDialogMinimumHeight = 200;      // px

// Null when there is no main app or event controller, so the dialog is built with no metadata and
// no picture.
MovieManager* LoadedMovie() {
  MainApp* app = GetMainApp();
  if (app == nullptr || app->GetEventController() == nullptr) return nullptr;
  return app->GetEventController()->movie_manager();
}

// The movie's picture at kPictureTime, or a null pixmap. The decoder is made
// for this picture alone and given back to the module afterwards, so opening
// the dialog again and again does not pile decoders up in the module.
QPixmap MakePicture(MovieManager* movie) {
  if (movie == nullptr || movie->GetMovieFile() == nullptr || movie->GetDDModule() == nullptr)
    return QPixmap();
  MovieFile* file = movie->GetMovieFile();
  DDModuleWrapper* module = movie->GetDDModule();
  // A decoder for the file's video codec; when the module cannot make one, the dialog goes without
  // a picture.
  DecoderInterface* decoder = module->CreateDecoder(file->GetVideoCodec());
  if (decoder == nullptr) return QPixmap();
  QPixmap picture;
  {
    Thumbnailer nailer(file, decoder, VideoPropertiesDialog::kPictureSize,
                       VideoPropertiesDialog::kPictureSize);
    // The shown frame's own time; the dialog does not use it.
    unsigned shown = 0;
    // Any result other than kDone leaves a null pixmap, and Build then adds no picture label.
    if (nailer.MakePixmap(VideoPropertiesDialog::kPictureTime, &shown, &picture) !=
        Thumbnailer::kDone)
      picture = QPixmap();
  }
  module->DeleteDecoder(decoder);
  return picture;
}

QFont DialogFont(int points, QFont::Weight weight) {
  QFont font(QStringLiteral("Tahoma"), points, weight);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace

VideoPropertiesDialog::VideoPropertiesDialog() : VideoPropertiesDialog(LoadedMovie()) {}

VideoPropertiesDialog::VideoPropertiesDialog(MovieManager* movie)
    : QDialog(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
  Build(movie);
}

// Single line breaks become spaces and blank-line pairs become paragraph breaks. For example,
// "a\nb\n\nc" becomes "a\nb\rc", then "a b\rc", then "a b\nc". A '\r' already in the text also
// ends up as a line break.
QString VideoPropertiesDialog::ReflowDescription(const QString& text) {
  QString result = text;
  result.replace(QStringLiteral("\n\n"), QStringLiteral("\r"));
  result.replace(QLatin1Char('\n'), QLatin1Char(' '));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

// The duration is a decimal count of milliseconds. Text that is not a number, or is zero or
// negative, gives an empty string, so the length label stays blank.
QString VideoPropertiesDialog::LengthText(const QString& duration) {
  bool ok = false;
  const qint64 ms = duration.toLongLong(&ok, 10);
  if (!ok || ms <= 0) return QString();
  return tr("Video Length: %1").arg(FormatDuration(ms));
}

void VideoPropertiesDialog::Build(MovieManager* movie) {
  const MovieMetadata* metadata = movie != nullptr ? movie->GetMetadata() : nullptr;
  // An empty string for a missing key or for a movie without metadata.
  auto value = [metadata](const char* key) {
    return metadata != nullptr ? metadata->values.value(QLatin1String(key)) : QString();
  };
  QString title = value("title");
  if (title.isEmpty()) title = tr("No title");
  const QString length = LengthText(value("duration"));
  const QString description = ReflowDescription(value("description"));

  title_label_ = new QLabel;
  description_ = new QTextEdit;
  description_->setFrameStyle(QFrame::Box | QFrame::Plain);
  description_->setBackgroundRole(QPalette::NoRole);
  length_label_ = new QLabel;
  ok_button_ = new QPushButton(tr("&OK"));
  title_label_->setWindowTitle(QStringLiteral("video_properties_title"));
  description_->setWindowTitle(QStringLiteral("video_properties_description"));
  length_label_->setWindowTitle(QStringLiteral("video_properties_duration"));
  ok_button_->setWindowTitle(QStringLiteral("video_properties_ok_button"));

  const QPixmap picture = MakePicture(movie);
  if (!picture.isNull()) {
    // Made only for a real picture; the grid below checks for it to choose between two layouts.
    picture_label_ = new QLabel;
    picture_label_->setPixmap(picture);
    picture_label_->setAlignment(Qt::AlignCenter);
  }

  title_label_->setFont(DialogFont(13, QFont::Bold));
  title_label_->setTextFormat(Qt::PlainText);
  title_label_->setWordWrap(true);
  title_label_->setText(title);
  const QFont text_font = DialogFont(10, QFont::Normal);
  length_label_->setFont(text_font);
  length_label_->setTextFormat(Qt::PlainText);
  length_label_->setText(length);
  description_->setFont(text_font);
  description_->setPlainText(description);
  description_->setReadOnly(true);
  // A movie without a description would show an empty white box.
  description_->setVisible(!description.isEmpty());

  ok_button_->setDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &VideoPropertiesDialog::HandleOk);

  // The title wraps within its cell, so the cell spans the row.
  title_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* grid = new QGridLayout;
  if (picture_label_ != nullptr) {
    grid->addWidget(picture_label_, 0, 0, Qt::AlignCenter);
    grid->addWidget(title_label_, 0, 1);
    grid->setColumnStretch(1, 1);
  } else {
    // A column span of -1 reaches the last column, so the title takes the whole row.
    grid->addWidget(title_label_, 0, 0, 1, -1);
    grid->setColumnStretch(0, 1);
  }
  grid->addWidget(length_label_, 1, 0, 1, -1, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(description_, 2, 0, 1, -1);
  // The description row takes any extra height when the dialog is resized.
  grid->setRowStretch(2, 1);
  grid->addWidget(ok_button_, 3, 0, 1, -1, Qt::AlignHCenter);

  setWindowTitle(tr("Video Info"));
  setLayout(grid);
  description_->setMinimumWidth(kDescriptionMinimumWidth);
  setMinimumSize(kDialogMinimumWidth, kDialogMinimumHeight);
}

void VideoPropertiesDialog::HandleOk() { done(QDialog::Accepted); }
