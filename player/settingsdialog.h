// The Preferences dialog: the folder where downloaded movies are saved and
// the proxies of the service connections. It fills itself from the current
// proxy settings and stores nothing: MainWindow::DisplaySettingsDialog reads
// the choices back through the accessors once the dialog is accepted.
// SettingsStyle draws the checkable proxy group box with its check box in
// the frame's title. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStyle>

class QGroupBox;
class QIntValidator;
class QLineEdit;
class QPushButton;
class QRadioButton;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // directory: the current video folder.
  explicit SettingsDialog(const QString& directory);

  QString GetDirectory() const;
  bool IsDetectProxyAutomatically() const;
  QString GetHttpProxyHost() const;
  // The port edits as decimal numbers; 0 when an edit holds no number or one
  // above 65535.
  int GetHttpProxyPort() const;
  QString GetSslProxyHost() const;
  int GetSslProxyPort() const;
  // The dialog offers no proxy authentication and no renderer choice.
  bool UseProxyAuthentication() const { return false; }
  QString GetProxyUserName() const { return QString(); }
  QString GetProxyPassword() const { return QString(); }
  bool UseOpenGL() const { return false; }
  void SetUseOpenGL(bool /*use*/) {}

  // True for a folder the movies can be saved in: an absolute path of an
  // existing folder that the user may write to.
  static bool IsUsableDirectory(const QString& path);

 public slots:
  void HandleBrowse();
  void HandleCancel();
  void HandleOk();
  void HandleProxyGroupToggle(bool on);
  void HandleDetectProxyToggle(bool on);

 private:
  void CreateWidgets(const QString& directory);
  void CreateLayout();

  QLineEdit* directory_edit_ = nullptr;
  QPushButton* browse_button_ = nullptr;
  QRadioButton* detect_proxy_button_ = nullptr;
  QGroupBox* proxy_group_box_ = nullptr;
  QLineEdit* http_host_edit_ = nullptr;
  QLineEdit* http_port_edit_ = nullptr;
  QLineEdit* ssl_host_edit_ = nullptr;
  QLineEdit* ssl_port_edit_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QIntValidator* port_validator_ = nullptr;  // child of the dialog
  // Set while the constructor runs and while one toggle handler changes the
  // other proxy choice, so the two handlers do not undo each other.
  bool updating_ = false;
};

// Forwards every drawing and metric question to the style it wraps, except
// the checkable group box, which it draws itself: the frame is clipped where
// the check box and the title sit, and the title is centred beside the box.
class SettingsStyle : public QStyle {
  Q_OBJECT

 public:
  // wrapped: not owned; it must outlive this style.
  explicit SettingsStyle(QStyle* wrapped);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   const QPoint& pos,
                                   const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl sub_control, const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* return_data = nullptr) const override;
  QPixmap standardPixmap(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                         const QWidget* widget = nullptr) const override;
  QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                              const QStyleOption* option) const override;
  // Pure in QStyle; forwarded as well so layouts and icons look as before.
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
  int layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2,
                    Qt::Orientation orientation, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

 private:
  QStyle* wrapped_;  // not owned
};
