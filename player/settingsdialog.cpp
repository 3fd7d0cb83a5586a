/*
 * Builds the preferences dialog for the video folder and the proxy settings. The folder comes from
 * the caller and the proxy values from ProxySettings; the dialog writes nothing back, and callers
 * read the edited values through the getters once it closes. OK closes it only when the folder is
 * an absolute, existing, writable directory. The automatic-detection radio button and the
 * checkable proxy group box are kept mutually exclusive by two toggle handlers, with updating_
 * marking the changes they make themselves. SettingsStyle wraps the group box's style: it forwards
 * every call except the group box's drawing, where it clips the frame away from the check box and
 * the title.
 */
#include "player/settingsdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>
#include <algorithm>

#include "player/proxy_settings.h"
#include "player/url_launcher.h"

namespace {

// Shown in the port edits when the stored port is 0.
constexpr int kDefaultHttpProxyPort = 1080;
constexpr int kDefaultSslProxyPort = 443;
// Upper bound of a port edit's width, unless a five-digit port needs more.
constexpr int kPortEditMaxWidth = 40;  // px

// A port edit's text as a port: 0 when it is empty or not a number (the
// validator lets nothing else in, but the text may come from elsewhere).
int PortFromEdit(const QLineEdit* edit) {
  // Parsed as decimal, and anything outside 0..65535 becomes 0: "70000" and "" both give 0, "8080"
  // gives 8080.
  bool ok = false;
  const int port = edit->text().toInt(&ok, 10);
  return ok && port >= 0 && port <= 65535 ? port : 0;
}

// QIntValidator takes a number above its top that has no more digits than
// the top as "intermediate", so 99999 could be typed and the default button
// would take it. A port above 65535 is refused outright: the key that would
// make one does nothing, and such a text is never pasted in.
class PortValidator : public QIntValidator {
 public:
  explicit PortValidator(QObject* parent) : QIntValidator(0, 65535, parent) {}
  State validate(QString& input, int& pos) const override {
    const State state = QIntValidator::validate(input, pos);
    // Acceptable and Invalid results pass through unchanged; only Intermediate is checked further.
    if (state != Intermediate) return state;
    bool ok = false;
    // Example: "99999" is Intermediate for the base class but parses to a value above 65535, so it
    // becomes Invalid; "-" does not parse and stays Intermediate.
    const qlonglong value = locale().toLongLong(input, &ok);
    return ok && value > top() ? Invalid : state;
  }
};

// The width that shows every port whole in the edit's font: five of the
// widest digit, the cursor, the edit's own inner margins and its frame, as
// QLineEdit measures its text. px.
int PortEditWidth(const QLineEdit* edit) {
  const QFontMetrics metrics = edit->fontMetrics();
  int digit = 0;
  // The widest of the ten digits, so any five-digit port fits.
  for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
  constexpr int kInnerMargin = 2;  // px each side, QLineEdit's own
  constexpr int kCursor = 1;       // px
  const QMargins text_margins = edit->textMargins();
  // Negative bearings let glyphs reach past their advance, so their size is added. Example: with 7
  // px digits and no bearings or text margins the text needs 35 + 1 + 4 = 40 px.
  const int text = 5 * digit + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing()) +
                   kCursor + 2 * kInnerMargin + text_margins.left() + text_margins.right();
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = QRect(0, 0, text, metrics.height());
  // Frame width comes from the style only for a framed edit.
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  option.features = QStyleOptionFrame::None;
  // The style adds its own padding to the text size, the way QLineEdit sizes itself.
  return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, metrics.height()), edit).width();
}

}  // namespace

SettingsDialog::SettingsDialog(const QString& directory)
    : QDialog(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
  // The toggle handlers see updating_ as true while the widgets are built, so any toggle fired
  // then is not forced back.
  updating_ = true;
  CreateWidgets(directory);
  CreateLayout();
  updating_ = false;
  setWindowTitle(tr("Zorvan Video Preferences"));
}

void SettingsDialog::CreateWidgets(const QString& directory) {
  // Shown with native separators; GetDirectory returns the text as it stands.
  directory_edit_ = new QLineEdit(QDir::toNativeSeparators(directory));

  browse_button_ = new QPushButton(QStringLiteral("Browse..."));
  // Never the default button, not even while focused, so Enter reaches OK rather than opening the
  // folder chooser.
  browse_button_->setDefault(false);
  browse_button_->setAutoDefault(false);
  connect(browse_button_, &QPushButton::clicked, this, &SettingsDialog::HandleBrowse);

  // The group box starts checked exactly when detection is off, so one of the two choices is on
  // from the start.
  const bool auto_detect = ProxySettings::GetAutoDetect();
  detect_proxy_button_ = new QRadioButton(tr("Detect proxy automatically"));
  detect_proxy_button_->setChecked(auto_detect);
  connect(detect_proxy_button_, &QRadioButton::toggled, this,
          &SettingsDialog::HandleDetectProxyToggle);

  proxy_group_box_ = new QGroupBox(tr("Use the following proxies:"));
  proxy_group_box_->setCheckable(true);
  proxy_group_box_->setChecked(!auto_detect);
  connect(proxy_group_box_, &QGroupBox::toggled, this, &SettingsDialog::HandleProxyGroupToggle);

  // One validator, owned by the dialog and shared by both port edits.
  port_validator_ = new PortValidator(this);
  const int http_port = ProxySettings::GetHttpPort();
  const int ssl_port = ProxySettings::GetSslPort();
  http_host_edit_ = new QLineEdit(ProxySettings::GetHttpHost());
  // A stored 0 shows as the default, so an untouched edit makes GetHttpPort return 1080 rather
  // than 0.
  http_port_edit_ =
      new QLineEdit(QString::number(http_port == 0 ? kDefaultHttpProxyPort : http_port));
  ssl_host_edit_ = new QLineEdit(ProxySettings::GetSslHost());
  ssl_port_edit_ = new QLineEdit(QString::number(ssl_port == 0 ? kDefaultSslProxyPort : ssl_port));
  for (QLineEdit* edit : {http_host_edit_, http_port_edit_, ssl_host_edit_, ssl_port_edit_})
    edit->setFrame(true);
  http_port_edit_->setValidator(port_validator_);
  ssl_port_edit_->setValidator(port_validator_);

  cancel_button_ = new QPushButton(tr("Cancel"), this);
  cancel_button_->setDefault(false);
  cancel_button_->setAutoDefault(false);
  connect(cancel_button_, &QPushButton::clicked, this, &SettingsDialog::HandleCancel);
  ok_button_ = new QPushButton(tr("&OK"), this);
  // The default button, so Enter triggers HandleOk.
  ok_button_->setDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &SettingsDialog::HandleOk);

  // The widgets' names, as tests and accessibility tools find them.
  directory_edit_->setWindowTitle(QStringLiteral("pref_directory_edit"));
  browse_button_->setWindowTitle(QStringLiteral("pref_browse_button"));
  detect_proxy_button_->setWindowTitle(QStringLiteral("pref_detect_automatically_button"));
  proxy_group_box_->setWindowTitle(QStringLiteral("pref_use_proxy_groupbox"));
  http_host_edit_->setWindowTitle(QStringLiteral("pref_proxy_host_edit"));
  http_port_edit_->setWindowTitle(QStringLiteral("pref_proxy_port_edit"));
  ssl_host_edit_->setWindowTitle(QStringLiteral("pref_proxy_ssl_host_edit"));
  ssl_port_edit_->setWindowTitle(QStringLiteral("pref_proxy_ssl_port_edit"));
  cancel_button_->setWindowTitle(QStringLiteral("pref_cancel_button"));
  ok_button_->setWindowTitle(QStringLiteral("pref_ok_button"));
}

void SettingsDialog::CreateLayout() {
  auto* main_layout = new QVBoxLayout(this);

  auto* directory_box = new QGroupBox(tr("Save All Video Files in:"));
  auto* directory_grid = new QGridLayout(directory_box);
  directory_grid->addWidget(directory_edit_, 0, 0);
  directory_grid->addWidget(browse_button_, 0, 1);
  main_layout->addWidget(directory_box);

  auto* connection_box = new QGroupBox(tr("Connection Settings"));
  auto* connection_layout = new QVBoxLayout(connection_box);
  // The radio button's circle sits under the group box's check box.
  const QFontMetrics metrics(connection_box->font());
  auto* detect_row = new QHBoxLayout;
  // Example: a 4 px space gives a 12 px indent.
  detect_row->addSpacing(metrics.horizontalAdvance(QLatin1Char(' ')) + 8);
  detect_row->addWidget(detect_proxy_button_);
  connection_layout->addLayout(detect_row);

  // Both labels end at the same x: the shorter one is indented.
  const QString http_text = tr("HTTP Proxy:");
  const QString ssl_text = tr("SSL Proxy:");
  const int http_width = metrics.horizontalAdvance(http_text);
  const int ssl_width = metrics.horizontalAdvance(ssl_text);
  auto* proxy_layout = new QVBoxLayout(proxy_group_box_);
  auto add_row = [this, proxy_layout](const QString& text, int indent, QLineEdit* host,
                                      QLineEdit* port) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(text, proxy_group_box_);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Pads the shorter label on the left. Example: "HTTP Proxy:" at 70 px and "SSL Proxy:" at 60
    // px give the SSL row an indent of 10 and the HTTP row 0, so both end at 70.
    label->setIndent(indent);
    row->addWidget(label);
    // Stretch 1 gives the host edit all the spare width of the row.
    row->addWidget(host, 1);
    row->addWidget(new QLabel(tr("Port:"), proxy_group_box_));
    row->addWidget(port);
    proxy_layout->addLayout(row);
    // Narrow, but never narrower than a five-digit port in this font.
    const int whole = PortEditWidth(port);
    port->setMinimumWidth(whole);
    // When the five-digit width exceeds 40 px, the minimum and maximum are equal and the edit has
    // a fixed width.
    port->setMaximumWidth(std::max(kPortEditMaxWidth, whole));
  };
  add_row(http_text, std::max(0, ssl_width - http_width), http_host_edit_, http_port_edit_);
  add_row(ssl_text, std::max(0, http_width - ssl_width), ssl_host_edit_, ssl_port_edit_);
  connection_layout->addWidget(proxy_group_box_);
  main_layout->addWidget(connection_box);

  // Made after every widget, so the dialog deletes it after the group box.
  proxy_group_box_->setStyle(new SettingsStyle(proxy_group_box_->style()));
  // QWidget::setStyle does not take ownership of the style, so the dialog is made its parent.
  proxy_group_box_->style()->setParent(this);

  auto* button_row = new QHBoxLayout;
  button_row->addStretch();
  button_row->addWidget(cancel_button_);
  button_row->addWidget(ok_button_);
  main_layout->addLayout(button_row);
}

QString SettingsDialog::GetDirectory() const { return directory_edit_->text(); }

bool SettingsDialog::IsDetectProxyAutomatically() const {
  return detect_proxy_button_->isChecked();
}

QString SettingsDialog::GetHttpProxyHost() const { return http_host_edit_->text(); }

// An empty or unparsable edit gives 0.
int SettingsDialog::GetHttpProxyPort() const { return PortFromEdit(http_port_edit_); }

QString SettingsDialog::GetSslProxyHost() const { return ssl_host_edit_->text(); }

int SettingsDialog::GetSslProxyPort() const { return PortFromEdit(ssl_port_edit_); }

bool SettingsDialog::IsUsableDirectory(const QString& path) {
  // QDir("") and relative paths name the working folder, which is not a
  // place the user chose; they are refused like a missing folder.
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  // Example: "" and "videos" are refused; an existing absolute folder the user can write to is
  // accepted.
  return info.isAbsolute() && info.isDir() && info.isWritable();
}

void SettingsDialog::HandleBrowse() {
  const QString chosen = QFileDialog::getExistingDirectory(
      this, tr("Choose directory for videos"), directory_edit_->text(), QFileDialog::ShowDirsOnly);
  // A cancelled chooser returns an empty string, and the edit keeps its text.
  if (!chosen.isEmpty() && chosen != directory_edit_->text())
    directory_edit_->setText(QDir::toNativeSeparators(chosen));
}

void SettingsDialog::HandleCancel() { done(QDialog::Rejected); }

void SettingsDialog::HandleOk() {
  // Anything else keeps the dialog open after the alert, so the user can correct the path.
  if (IsUsableDirectory(directory_edit_->text())) {
    done(QDialog::Accepted);
    return;
  }
  ShowStandardAlert(0, tr("Directory not found"),
                    tr("Please select a valid directory to save your video files"));
}

void SettingsDialog::HandleProxyGroupToggle(bool on) {
  // Checking the group box unchecks the radio button; updating_ stops
  // HandleDetectProxyToggle(false) from checking it again.
  if (on) {
    if (detect_proxy_button_->isChecked()) {
      updating_ = true;
      detect_proxy_button_->setChecked(false);
      updating_ = false;
    }
  } else if (!updating_) {
    // The manual choice is left only by picking automatic detection.
    proxy_group_box_->setChecked(true);
  }
}

void SettingsDialog::HandleDetectProxyToggle(bool on) {
  // The mirror of HandleProxyGroupToggle. Trace: picking detection calls this with true, updating_
  // is set, the group box is unchecked, HandleProxyGroupToggle(false) sees updating_ and does
  // nothing, then updating_ is cleared.
  if (on) {
    if (proxy_group_box_->isChecked()) {
      updating_ = true;
      proxy_group_box_->setChecked(false);
      updating_ = false;
    }
  } else if (!updating_) {
    // A direct uncheck of the radio button is undone; it turns off only when the group box is
    // checked.
    detect_proxy_button_->setChecked(true);
  }
}

// ------------------------------------------------------------ SettingsStyle

SettingsStyle::SettingsStyle(QStyle* wrapped) : wrapped_(wrapped) {}

void SettingsStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  // Every override except drawComplexControl passes straight to the wrapped style, so the group
  // box looks the same apart from its frame and title.
  wrapped_->drawPrimitive(element, option, painter, widget);
}

void SettingsStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  wrapped_->drawControl(element, option, painter, widget);
}

QRect SettingsStyle::subElementRect(SubElement element, const QStyleOption* option,
                                    const QWidget* widget) const {
  return wrapped_->subElementRect(element, option, widget);
}

void SettingsStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
  const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
  // Other controls, and options that are not group box options, are drawn by the wrapped style.
  if (control != CC_GroupBox || group == nullptr) {
    wrapped_->drawComplexControl(control, option, painter, widget);
    return;
  }
  const QRect label_rect = subControlRect(CC_GroupBox, group, SC_GroupBoxLabel, widget);
  const QRect check_rect = subControlRect(CC_GroupBox, group, SC_GroupBoxCheckBox, widget);

  if (group->subControls & SC_GroupBoxFrame) {
    QStyleOptionFrame frame;
    // Copies the shared option fields (state, palette, rect and the rest) before the frame's own
    // fields are set.
    frame.QStyleOption::operator=(*group);
    frame.features = group->features;
    frame.lineWidth = group->lineWidth;
    frame.midLineWidth = group->midLineWidth;
    frame.rect = subControlRect(CC_GroupBox, group, SC_GroupBoxFrame, widget);
    painter->save();
    // The frame's line does not run through the check box and the title.
    const QRegion region(group->rect);
    // The region left out runs from 4 px left of the check box to the label's bottom-right corner;
    // the frame is drawn everywhere else within the group box.
    const QRect title(QPoint(check_rect.left() - 4, check_rect.top()),
                      QPoint(label_rect.right(), label_rect.bottom()));
    painter->setClipRegion(region.subtracted(title));
    drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
    painter->restore();
  }

  if ((group->subControls & SC_GroupBoxLabel) && !group->text.isEmpty()) {
    // An explicit text colour is used as the pen with no palette role; otherwise the palette's
    // WindowText is used.
    if (group->textColor.isValid()) painter->setPen(group->textColor);
    int alignment = static_cast<int>(group->textAlignment);
    if (!styleHint(SH_UnderlineShortcut, option, widget)) alignment |= Qt::TextHideMnemonic;
    alignment |= Qt::TextShowMnemonic | Qt::AlignHCenter;
    drawItemText(painter, label_rect, alignment, group->palette,
                 (group->state & State_Enabled) != 0, group->text,
                 group->textColor.isValid() ? QPalette::NoRole : QPalette::WindowText);
  }

  if (group->subControls & SC_GroupBoxCheckBox) {
    QStyleOptionButton box;
    // The check box takes the group box's state flags, so it is drawn checked or unchecked with
    // the group box.
    box.QStyleOption::operator=(*group);
    box.rect = check_rect;
    drawPrimitive(PE_IndicatorCheckBox, &box, painter, widget);
  }
}

QStyle::SubControl SettingsStyle::hitTestComplexControl(ComplexControl control,
                                                        const QStyleOptionComplex* option,
                                                        const QPoint& pos,
                                                        const QWidget* widget) const {
  // Clicks on the check box are still found by the wrapped style, so checking and unchecking work
  // as before.
  return wrapped_->hitTestComplexControl(control, option, pos, widget);
}

QRect SettingsStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                    SubControl sub_control, const QWidget* widget) const {
  return wrapped_->subControlRect(control, option, sub_control, widget);
}

int SettingsStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
  return wrapped_->pixelMetric(metric, option, widget);
}

QSize SettingsStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                      const QSize& size, const QWidget* widget) const {
  return wrapped_->sizeFromContents(type, option, size, widget);
}

int SettingsStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* return_data) const {
  return wrapped_->styleHint(hint, option, widget, return_data);
}

QPixmap SettingsStyle::standardPixmap(StandardPixmap pixmap, const QStyleOption* option,
                                      const QWidget* widget) const {
  return wrapped_->standardPixmap(pixmap, option, widget);
}

QPixmap SettingsStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                           const QStyleOption* option) const {
  return wrapped_->generatedIconPixmap(mode, pixmap, option);
}

QIcon SettingsStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                  const QWidget* widget) const {
  return wrapped_->standardIcon(icon, option, widget);
}

int SettingsStyle::layoutSpacing(QSizePolicy::ControlType control1,
                                 QSizePolicy::ControlType control2, Qt::Orientation orientation,
                                 const QStyleOption* option, const QWidget* widget) const {
  // Spacing in the proxy rows and between the group box's children also comes from the wrapped
  // style.
  return wrapped_->layoutSpacing(control1, control2, orientation, option, widget);
}
