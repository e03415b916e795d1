/*
 * A per-session transfer window that shows a transfer's peer, file, limits and progress, and
 * passes the user's actions to the session. After construction, Start() forces a full first
 * refresh and starts a timer; each tick asks the view for a TransferUpdate and applies only the
 * parts present. Button actions run through OnSession, which does nothing once the form is
 * detached and survives modal boxes that may delete the form. SessionGone and closeEvent both
 * clear session_ first, so later calls see a detached form. The window position is kept under the
 * session's settings key in the store.
 */
#include "ui/TransferForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <exception>
#include <filesystem>

#include "plugin/RegFileSettings.h"
#include "plugin/StoreLock.h"
#include "ui/QtMessageBox.h"
#include "ui/TransferTexts.h"
#include "ui/TransferWindow.h"
#include "util/DebugLog.h"
#include "util/HexText.h"
#include "util/MessageBoxes.h"

namespace qfx {

namespace tt = transfer_texts;

namespace {

// Fixed window width. The height comes from the finished layout's size hint in BuildControls.
constexpr int kFormWidth = 470;
// Keeps each sunken display readable, since its horizontal size policy ignores its text.
constexpr int kValueMinWidth = 110;
// Apply accepts a pushed priority only in 0..kPriorityCount-1, so the combo is never set to an
// index outside that range.
constexpr int kPriorityCount = 3;

// Converts by explicit length, so a string_view without a terminating null is read correctly as
// UTF-8.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) {
    return text.toStdString();
}

// Writes only on a real change, so the timer can push the same text on every tick without touching
// the widget.
template <class Widget>
void SetText(Widget* widget, const std::string& text) {
    const QString q = Q(text);
    if (widget->text() != q) {
        widget->setText(q);
    }
}

QLabel* MakeLabel(QWidget* parent, const char* name, std::string_view caption) {
    auto* label = new QLabel(Q(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A read-only display in a sunken frame; its text never widens the window.
QLabel* MakeStatic(QWidget* parent, const char* name, std::string_view text = {}) {
    auto* label = MakeLabel(parent, name, text);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setMinimumWidth(kValueMinWidth);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Plain text, so a file or peer name containing markup is shown literally rather than
    // rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A button caption with its first letter as the mnemonic ("&Suspend"); the
// captions of one window start with different letters.
std::string Mnemonic(std::string_view caption) {
    return "&" + std::string(caption);
}

QPushButton* MakeButton(QWidget* parent, const char* name, std::string_view caption) {
    auto* button = new QPushButton(Q(Mnemonic(caption)), parent);
    button->setObjectName(QString::fromLatin1(name));
    // No button becomes default just by getting focus; Enter is routed in keyPressEvent, and only
    // to OK.
    button->setAutoDefault(false);
    return button;
}

// True only for an existing non-directory. Any status error counts as absent, so an unreadable
// path makes PressOK warn instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    // An empty path is rejected first; an error from is_directory goes into ec and yields false.
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Returns the part before the last slash, and the root keeps its slash. Example: "/a/b.txt" gives
// "/a", "/x" gives "/", and "b.txt" gives an empty string, which DirectoryExists rejects.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// A parentless top-level window with its own title bar, minimize and close buttons. The store
// pointer and settings key are captured here so the position can still be saved after session_ is
// cleared.
TransferForm::TransferForm(TTransferSession& session)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      session_(&session),
      view_(TransferFormKind::Of(session.Kind())),
      store_(session.Environment().store),
      settingsKey_(session.SettingsKey()) {
    // The object name carries the session id in hex, so the windows of different sessions have
    // distinct names.
    setObjectName(QStringLiteral("frmTransfer") + Q(IntToHex8(session.Id())));
    setWindowTitle(Q(tt::kWindowCaption));
    BuildControls();

    // Created stopped; Start() starts it after the first full refresh.
    tmrUpdateForm_ = new QTimer(this);
    tmrUpdateForm_->setObjectName(QStringLiteral("tmrUpdateForm"));
    tmrUpdateForm_->setInterval(tt::kRefreshMs);
    connect(tmrUpdateForm_, &QTimer::timeout, this, &TransferForm::RefreshForm);

    connect(spbFileName_, &QToolButton::clicked, this, &TransferForm::ChooseFile);
    // Both the priority combo and the spin edit rerun the OK-enabling rules in PriorityChanged.
    connect(cmbPriority_, &QComboBox::currentIndexChanged, this, &TransferForm::PriorityChanged);
    connect(speMaxSpeed_, &QSpinBox::valueChanged, this, &TransferForm::PriorityChanged);
    // The slider only drives the spin edit. The spin edit's valueChanged then runs
    // PriorityChanged, which sets the slider to the same value, so the loop stops there.
    connect(trbMaxSpeed_, &QSlider::valueChanged, this, &TransferForm::TrackChanged);
    connect(spbSuspendResume_, &QPushButton::clicked, this, &TransferForm::PressSuspendResume);
    // Hide just closes the window; closeEvent decides whether closing cancels the transfer.
    connect(spbHide_, &QPushButton::clicked, this, &QWidget::close);
    connect(bbnOK_, &QPushButton::clicked, this, &TransferForm::PressOK);
    connect(bbnCancel_, &QPushButton::clicked, this, &TransferForm::PressCancel);
}

TransferForm::~TransferForm() = default;

// The kind decides the initial direction caption, the spin and track ranges, and whether the
// connection, status-label and info rows exist. The pointers of rows that are not built stay null,
// and Apply checks them before use.
void TransferForm::BuildControls() {
    const TransferFormKind& kind = view_.Kind();

    auto* top = new QVBoxLayout(this);
    top->setSpacing(6);

    lblDestJid_ = MakeLabel(this, "lblDestJid", kind.destJidInitial);
    sttDestJid_ = MakeStatic(this, "sttDestJid");
    top->addWidget(lblDestJid_);
    top->addWidget(sttDestJid_);

    auto* lblFileName = MakeLabel(this, "lblFileName", tt::kFileNameLabel);
    edtFileName_ = new QLineEdit(this);
    edtFileName_->setObjectName(QStringLiteral("edtFileName"));
    // Read-only: the path changes only through the file button (ChooseFile) or the session's
    // updates.
    edtFileName_->setReadOnly(true);
    lblFileName->setBuddy(edtFileName_);
    spbFileName_ = new QToolButton(this);
    spbFileName_->setObjectName(QStringLiteral("spbFileName"));
    spbFileName_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    spbFileName_->setAutoRaise(true);
    auto* fileRow = new QHBoxLayout();
    fileRow->addWidget(edtFileName_, 1);
    fileRow->addWidget(spbFileName_);
    top->addWidget(lblFileName);
    top->addLayout(fileRow);

    auto* lblFileDescription = MakeLabel(this, "lblFileDescription", tt::kFileDescriptionLabel);
    edtFileDescription_ = new QLineEdit(this);
    edtFileDescription_->setObjectName(QStringLiteral("edtFileDescription"));
    lblFileDescription->setBuddy(edtFileDescription_);
    top->addWidget(lblFileDescription);
    top->addWidget(edtFileDescription_);

    auto* gbxFileParameters = new QGroupBox(Q(tt::kFileParametersGroup), this);
    gbxFileParameters->setObjectName(QStringLiteral("gbxFileParameters"));
    auto* fileGrid = new QGridLayout(gbxFileParameters);
    sttFileName_ = MakeStatic(gbxFileParameters, "sttFileName");
    sttFileSize_ = MakeStatic(gbxFileParameters, "sttFileSize");
    cmbPriority_ = new QComboBox(gbxFileParameters);
    cmbPriority_->setObjectName(QStringLiteral("cmbPriority"));
    for (const std::string_view name : kPriorityNames) {
        cmbPriority_->addItem(Q(name));
    }
    // Starts on kPriorityMidle until the session's own priority arrives through Apply.
    cmbPriority_->setCurrentIndex(kPriorityMidle);
    fileGrid->addWidget(MakeLabel(gbxFileParameters, "lblFileName2", tt::kNameLabel), 0, 0);
    fileGrid->addWidget(sttFileName_, 0, 1, 1, 3);
    fileGrid->addWidget(MakeLabel(gbxFileParameters, "lblFileSize", tt::kSizeLabel), 1, 0);
    fileGrid->addWidget(sttFileSize_, 1, 1);
    fileGrid->addWidget(MakeLabel(gbxFileParameters, "lblPriority", tt::kPriorityLabel), 1, 2,
                        Qt::AlignRight);
    fileGrid->addWidget(cmbPriority_, 1, 3);
    fileGrid->setColumnStretch(1, 1);
    top->addWidget(gbxFileParameters);

    gbxTransferParams_ = new QGroupBox(Q(tt::kTransferParamsGroup), this);
    gbxTransferParams_->setObjectName(QStringLiteral("gbxTransferParams"));
    auto* limitRow = new QHBoxLayout(gbxTransferParams_);
    speMaxSpeed_ = new QSpinBox(gbxTransferParams_);
    speMaxSpeed_->setObjectName(QStringLiteral("speMaxSpeed"));
    speMaxSpeed_->setRange(kind.spinMinimum, tt::kSpinMaximum);
    speMaxSpeed_->setSingleStep(tt::kSpinStep);
    speMaxSpeed_->setValue(kind.spinValue);
    speMaxSpeed_->setAlignment(Qt::AlignRight);
    // Values come from the arrows and the track bar only.
    if (auto* edit = speMaxSpeed_->findChild<QLineEdit*>()) {
        edit->setReadOnly(true);
    }
    trbMaxSpeed_ = new QSlider(Qt::Horizontal, gbxTransferParams_);
    trbMaxSpeed_->setObjectName(QStringLiteral("trbMaxSpeed"));
    trbMaxSpeed_->setRange(kind.trackMinimum, tt::kSpinMaximum);
    trbMaxSpeed_->setSingleStep(tt::kTrackLineStep);
    trbMaxSpeed_->setPageStep(tt::kTrackPageStep);
    trbMaxSpeed_->setValue(kind.trackPosition);
    trbMaxSpeed_->setTickPosition(QSlider::TicksBelow);
    // Integer division splits the track's span into kind.tickDivisor tick intervals.
    trbMaxSpeed_->setTickInterval((tt::kSpinMaximum - kind.trackMinimum) / kind.tickDivisor);
    auto* lblMaxSpeed = MakeLabel(gbxTransferParams_, "lblMaxSpeed", tt::kMaxSpeedLabel);
    lblMaxSpeed->setBuddy(speMaxSpeed_);
    limitRow->addWidget(lblMaxSpeed);
    limitRow->addWidget(speMaxSpeed_);
    limitRow->addWidget(MakeLabel(gbxTransferParams_, "lblMaxSpeedUnit", tt::kLimitUnit));
    limitRow->addWidget(trbMaxSpeed_, 1);
    top->addWidget(gbxTransferParams_);

    auto* gbxProgressInfo = new QGroupBox(Q(tt::kProgressInfoGroup), this);
    gbxProgressInfo->setObjectName(QStringLiteral("gbxProgressInfo"));
    auto* progressGrid = new QGridLayout(gbxProgressInfo);
    gugProgressBar_ = new QProgressBar(gbxProgressInfo);
    gugProgressBar_->setObjectName(QStringLiteral("gugProgressBar"));
    // A range of 0..1 with value 0 shows an empty bar; 0..0 would show a busy indicator, which
    // ShowGauge also avoids.
    gugProgressBar_->setRange(0, 1);
    gugProgressBar_->setValue(0);
    sttSpeed_ = MakeStatic(gbxProgressInfo, "sttSpeed");
    sttTimeRemained_ = MakeStatic(gbxProgressInfo, "sttTimeRemained", tt::kTimeZero);
    sttTimePassed_ = MakeStatic(gbxProgressInfo, "sttTimePassed", tt::kTimeZero);
    sttBytesPassed_ = MakeStatic(gbxProgressInfo, "sttBytesPassed");
    sttStatus_ = MakeStatic(gbxProgressInfo, "sttStatus", StatusName(kInitialise));
    sttStatus_->setToolTip(Q(tt::kStatusHint));
    // Rows are counted as they are added, because the optional rows below shift every row after
    // them.
    int row = 0;
    progressGrid->addWidget(gugProgressBar_, row++, 0, 1, 4);
    progressGrid->addWidget(MakeLabel(gbxProgressInfo, "lblSpeed", kind.speedCaption), row, 0);
    progressGrid->addWidget(sttSpeed_, row, 1);
    progressGrid->addWidget(MakeLabel(gbxProgressInfo, "lblTimeElapsed", tt::kTimeRemainLabel), row,
                            2);
    progressGrid->addWidget(sttTimeRemained_, row++, 3);
    progressGrid->addWidget(MakeLabel(gbxProgressInfo, "lblBytesPassed", tt::kProgressLabel), row,
                            0);
    progressGrid->addWidget(sttBytesPassed_, row, 1);
    progressGrid->addWidget(MakeLabel(gbxProgressInfo, "lblTimePassed", tt::kTimePassedLabel), row,
                            2);
    progressGrid->addWidget(sttTimePassed_, row++, 3);
    if (kind.showConnections) {
        sttConnections_ = MakeStatic(gbxProgressInfo, "sttConnections");
        sttDestMaxSpeed_ = MakeStatic(gbxProgressInfo, "sttDestMaxSpeed");
        progressGrid->addWidget(MakeLabel(gbxProgressInfo, "lblConnections", tt::kConnectionsLabel),
                                row, 0);
        progressGrid->addWidget(sttConnections_, row++, 1);
        progressGrid->addWidget(
            MakeLabel(gbxProgressInfo, "lblRemouteMaxSpeed", tt::kRemouteMaxSpeedLabel), row, 0, 1,
            2);
        progressGrid->addWidget(sttDestMaxSpeed_, row++, 2, 1, 2);
    }
    // Without the label, the status display still spans columns 1..3 of its row and column 0 stays
    // empty.
    if (kind.showStatusLabel) {
        progressGrid->addWidget(MakeLabel(gbxProgressInfo, "lblStatus", tt::kStatusLabel), row, 0);
    }
    progressGrid->addWidget(sttStatus_, row++, 1, 1, 3);
    if (kind.showInfo) {
        sttInfo_ = MakeStatic(gbxProgressInfo, "sttInfo");
        progressGrid->addWidget(sttInfo_, row++, 0, 1, 4);
    }
    progressGrid->setColumnStretch(1, 1);
    progressGrid->setColumnStretch(3, 1);
    top->addWidget(gbxProgressInfo);

    spbSuspendResume_ = MakeButton(this, "spbSuspendResume", tt::kSuspend);
    // Suspend and Hide stay disabled until an update from the view enables them.
    spbSuspendResume_->setEnabled(false);
    spbHide_ = MakeButton(this, "spbHide", tt::kHide);
    spbHide_->setEnabled(false);
    bbnOK_ = MakeButton(this, "bbnOK", tt::kOK);
    bbnOK_->setDefault(true);
    bbnCancel_ = MakeButton(this, "bbnCancel", tt::kCancel);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(spbSuspendResume_);
    buttons->addWidget(spbHide_);
    buttons->addStretch(1);
    buttons->addWidget(bbnOK_);
    buttons->addWidget(bbnCancel_);
    top->addLayout(buttons);

    // Width is fixed and height is taken from the finished layout, so every optional row must
    // already be added at this point.
    setFixedSize(kFormWidth, sizeHint().height());

    // Top to bottom, left to right, as laid out.
    QWidget* order[] = {edtFileName_, spbFileName_, edtFileDescription_, cmbPriority_,
                        speMaxSpeed_, trbMaxSpeed_, spbSuspendResume_,   spbHide_,
                        bbnOK_,       bbnCancel_};
    // Labels and displays are left out of the chain, so Tab visits only the controls the user can
    // act on.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }
}

// The keypad flag is masked off, so keypad Enter counts as Return. While OK is disabled, Enter is
// swallowed rather than passed on. Escape goes to HideWindow instead of closing directly. All
// other keys go to the base class.
void TransferForm::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        event->accept();
        if (bbnOK_->isEnabled()) {
            bbnOK_->click();
        }
        return;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        event->accept();
        HideWindow();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Escape's handling. While a received offer waits in Initialise, the window goes away without
// declining the offer; every other case falls back to close().
void TransferForm::HideWindow() {
    if (session_ == nullptr || session_->Status() != kInitialise) {
        close();  // cancels nothing outside Initialise
        return;
    }
    if (session_->GetDirection() == Direction::Send) {
        // An unsent file has no list entry to reopen it from: hiding would
        // leave it unreachable, so it goes as with the close box (nothing
        // was offered yet).
        close();
        return;
    }
    // Closing would decline the offer: the session drops only its window
    // (SessionGone), and the transfer list shows it again.
    if (owner_ != nullptr && session_->Window() == owner_) {
        session_->CloseWindow();
    } else {
        SessionGone();
    }
}

// Call once after construction. Marking every change group makes the first refresh fill all
// fields, not only the changed ones.
void TransferForm::Start() {
    if (session_ == nullptr) {
        close();
        return;
    }
    session_->MarkChanged(kChangePeer | kChangeFile | kChangeLimits | kChangeProgress |
                          kChangeStatus);
    RefreshForm();
    // Checked again because the first refresh may already have detached the session; the timer
    // then never starts.
    if (session_ != nullptr) {
        tmrUpdateForm_->start();
    }
}

// A second call finds session_ null and returns, so repeated notifications are harmless.
void TransferForm::SessionGone() {
    if (session_ == nullptr) {
        return;
    }
    // Often inside the session's destruction or someone's store work: never
    // wait for the store here.
    SavePosition(false);
    // Cleared before close(), so closeEvent neither saves the position again nor cancels the
    // session.
    session_ = nullptr;
    tmrUpdateForm_->stop();
    close();
}

// Timer slot. An exception from the view or from applying its update is only logged, and the timer
// keeps running.
void TransferForm::RefreshForm() {
    if (session_ == nullptr) {
        return;
    }
    try {
        Apply(view_.Refresh(*session_));
    } catch (const std::exception& e) {
        Log(view_.Kind().className, e.what());
    }
}

// Each optional part is applied only when present; the speed and elapsed texts are written on
// every call. The widgets of optional rows are checked for null because the kind may not have
// built them.
void TransferForm::Apply(const TransferUpdate& u) {
    if (u.direction) {
        SetText(lblDestJid_, *u.direction);
    }
    if (u.peer) {
        SetText(sttDestJid_, *u.peer);
    }
    if (u.priority && *u.priority >= 0 && *u.priority < kPriorityCount &&
        cmbPriority_->currentIndex() != *u.priority) {
        cmbPriority_->setCurrentIndex(*u.priority);
    }
    if (u.fileName) {
        SetText(edtFileName_, *u.fileName);
    }
    if (u.description) {
        SetText(edtFileDescription_, *u.description);
    }
    if (u.shortName) {
        SetText(sttFileName_, *u.shortName);
    }
    if (u.sizeText) {
        SetText(sttFileSize_, *u.sizeText);
    }
    if (u.limits) {
        const TransferLimits& l = *u.limits;
        // The priority-change rules run once below, on the final values.
        const QSignalBlocker spinBlock(speMaxSpeed_);
        const QSignalBlocker trackBlock(trbMaxSpeed_);
        // Ranges are set before values, so a new value is not clamped by the old range.
        speMaxSpeed_->setRange(l.spinMinimum, l.maximum);
        trbMaxSpeed_->setRange(l.trackMinimum, l.maximum);
        trbMaxSpeed_->setTickInterval(l.tickInterval);
        speMaxSpeed_->setValue(l.value);
        trbMaxSpeed_->setValue(l.value);
        gbxTransferParams_->setEnabled(l.groupEnabled);
    }
    if (u.peerLimitText && sttDestMaxSpeed_ != nullptr) {
        SetText(sttDestMaxSpeed_, *u.peerLimitText);
    }
    // A change in either gauge part redraws the whole bar from the view's current numbers.
    if (u.gaugeMaximum || u.gaugeProgress) {
        ShowGauge();
    }
    if (u.bytesText) {
        SetText(sttBytesPassed_, *u.bytesText);
    }
    if (u.remainingText) {
        SetText(sttTimeRemained_, *u.remainingText);
    }
    if (u.statusText) {
        SetText(sttStatus_, *u.statusText);
    }
    if (u.fileButtonEnabled) {
        spbFileName_->setEnabled(*u.fileButtonEnabled);
    }
    if (u.hideEnabled) {
        spbHide_->setEnabled(*u.hideEnabled);
    }
    if (u.suspendButton) {
        SetText(spbSuspendResume_, Mnemonic(u.suspendButton->caption));
        spbSuspendResume_->setEnabled(u.suspendButton->enabled);
    }
    if (u.okCaption) {
        SetText(bbnOK_, Mnemonic(*u.okCaption));
    }
    if (u.descriptionReadOnly) {
        edtFileDescription_->setReadOnly(*u.descriptionReadOnly);
    }
    if (u.caption && windowTitle() != Q(*u.caption)) {
        setWindowTitle(Q(*u.caption));
    }
    if (u.runPriorityHandler) {
        PriorityChanged();
    }
    SetText(sttSpeed_, u.speedText);
    SetText(sttTimePassed_, u.elapsedText);
    if (u.infoText && sttInfo_ != nullptr) {
        SetText(sttInfo_, *u.infoText);
    }
    if (u.connectionsText && sttConnections_ != nullptr) {
        SetText(sttConnections_, *u.connectionsText);
    }
}

// Example: a 6 GiB maximum (6442450944) with 3 GiB done halves twice, giving 1610612736 and
// 805306368; the bar still shows half.
void TransferForm::ShowGauge() {
    // The bar counts in int: sizes of 2 GiB and more are shown in coarser steps.
    std::int64_t maximum = view_.GaugeMaximum();
    // Progress is capped at the maximum, so the bar never gets a value above its range.
    std::int64_t progress = std::min(view_.GaugeProgress(), maximum);
    while (maximum > INT_MAX) {
        maximum >>= 1;
        progress >>= 1;
    }
    // A range of 0..0 would turn the bar into a busy indicator.
    if (maximum <= 0) {
        maximum = 1;
        progress = 0;
    }
    // The range is reset only when it changes; the value is set on every call.
    if (gugProgressBar_->maximum() != maximum) {
        gugProgressBar_->setRange(0, static_cast<int>(maximum));
    }
    gugProgressBar_->setValue(static_cast<int>(progress));
}

// Keeps the slider equal to the spin edit, and puts back the session's priority if the combo has
// no selection. Then OK is enabled as TransferView::OkEnabled decides from the status and from the
// edited and stored limit and priority.
void TransferForm::PriorityChanged() {
    if (session_ == nullptr) {
        return;
    }
    if (trbMaxSpeed_->value() != speMaxSpeed_->value()) {
        trbMaxSpeed_->setValue(speMaxSpeed_->value());
    }
    // An index of -1 means nothing is selected.
    if (cmbPriority_->currentIndex() < 0) {
        cmbPriority_->setCurrentIndex(session_->GetPriority());
    }
    const int limitKind = TransferView::LimitKindOf(session_->GetDirection());
    bbnOK_->setEnabled(TransferView::OkEnabled(
        session_->Status(), speMaxSpeed_->value(), session_->GetSpeedLimit(limitKind),
        cmbPriority_->currentIndex(), session_->GetPriority()));
}

void TransferForm::TrackChanged(int position) {
    speMaxSpeed_->setValue(position);
}

// Does nothing once detached. An exception is shown only if the form survived the work, because
// modal boxes inside the work can delete the form. The same QPointer is passed in so the work can
// check it after such calls.
void TransferForm::OnSession(const std::function<void(const QPointer<TransferForm>&)>& work) {
    if (session_ == nullptr) {
        return;
    }
    const QPointer<TransferForm> self(this);
    try {
        work(self);
    } catch (const std::exception& e) {
        if (self) {
            Fail(e.what());
        }
    }
}

// There are three cases. An unstarted send checks that the file exists, then hands the name,
// description, limit and priority to the session and starts it. An unstarted receive asks before
// overwriting an existing file and then starts. A running transfer changes its limit and priority
// in place. Any other status only reaches the hide check.
void TransferForm::PressOK() {
    OnSession([&](const QPointer<TransferForm>& self) {
        const int status = session_->Status();
        const Direction direction = session_->GetDirection();
        const std::string path = S(edtFileName_->text());
        // Negative spin values become 0 before the unsigned conversion.
        const auto speed = static_cast<std::uint32_t>(std::max(speMaxSpeed_->value(), 0));
        // With no combo selection, the session's own priority is kept.
        const int priority = cmbPriority_->currentIndex() >= 0 ? cmbPriority_->currentIndex()
                                                               : session_->GetPriority();
        if (status == kInitialise && direction == Direction::Send) {
            if (!FileExists(path)) {
                Warn(TransferView::NotFoundText(path, view_.Kind().notFoundSuffix));
                // The window stays open so the user can pick another path.
                return;
            }
            session_->SetFileName(path);
            session_->SetFileDescription(S(edtFileDescription_->text()));
            session_->SetSpeedLimit(TransferView::LimitKindOf(direction), speed);
            session_->SetPriority(priority);
            session_->Start();
            // Start may run code that deletes this form, so the widgets are touched only if it
            // survived.
            if (!self) {
                return;
            }
            bbnOK_->setEnabled(false);
        } else if (status == kInitialise) {
            // Anything but Yes cancels the start, including the form or session vanishing while
            // the question is open (Gone).
            if (FileExists(path) && Ask(TransferView::ExistsText(path)) != Answer::Yes) {
                return;
            }
            // The existing file is replaced only when the transfer completes.
            session_->SetSpeedLimit(TransferView::LimitKindOf(direction), speed);
            session_->SetFileName(path);
            session_->SetPriority(priority);
            session_->Start();
            if (!self) {
                return;
            }
            bbnOK_->setEnabled(false);
        } else if (status == kProgress) {
            const int limitKind = TransferView::LimitKindOf(direction);
            int mask = 0;
            // Only a changed limit is stored and sent. The limit kind doubles as the parameter
            // mask, so an unchanged limit leaves the mask at 0 and nothing is sent.
            if (speed != session_->GetSpeedLimit(limitKind)) {
                mask = limitKind;
                session_->SetSpeedLimit(limitKind, speed);
            }
            session_->SetPriority(priority);
            if (mask != 0 && view_.Kind().applySendsParams) {
                session_->SendParams(mask);
            }
            if (!self) {
                return;
            }
            // OK stays disabled until an edit makes PriorityChanged enable it again.
            bbnOK_->setEnabled(false);
        }
        // Hides on OK only after the transfer has left Initialise, so a start that did not take
        // effect keeps the window. session_ may have been cleared during the calls above.
        if (hideOnOK_ && session_ != nullptr && session_->Status() != kInitialise) {
            close();
        }
    });
}

// An unstarted transfer is cancelled without a question; a running one is cancelled only after
// Yes, and No is the default answer.
void TransferForm::PressCancel() {
    OnSession([&](const QPointer<TransferForm>&) {
        if (session_->Status() != kInitialise &&
            Ask(std::string(tt::kConfirmCancel)) != Answer::Yes) {
            return;
        }
        session_->Cancel(std::string(tt::kCancelledByUser), false);
    });
}

void TransferForm::PressSuspendResume() {
    OnSession([&](const QPointer<TransferForm>&) {
        // The view maps the status to the one allowed action; None ignores the press.
        switch (TransferView::SuspendActionOf(session_->Status())) {
            case TransferView::SuspendAction::Suspend:
                session_->Suspend();
                break;
            case TransferView::SuspendAction::Resume:
                session_->Resume();
                break;
            case TransferView::SuspendAction::None:
                break;
        }
    });
}

// Receiving uses a save dialog that accepts any name. Sending uses an open dialog for existing
// files, with hidden files shown and symlinks kept as chosen. The choice goes into the path field
// and, when it differs, to the session.
void TransferForm::ChooseFile() {
    if (session_ == nullptr) {
        return;
    }
    const QPointer<TransferForm> self(this);
    const bool receiving = session_->GetDirection() == Direction::Receive;
    const std::string current = S(edtFileName_->text());
    const std::string directory = DirectoryOf(current);

    QPointer<QFileDialog> dialog = new QFileDialog(this);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (receiving) {
        dialog->setObjectName(QStringLiteral("sdgFileName"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setObjectName(QStringLiteral("odgFileName"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setOption(QFileDialog::ReadOnly);
        dialog->setOption(QFileDialog::DontResolveSymlinks);
        dialog->setFilter(dialog->filter() | QDir::Hidden);
    }
    // Starts in the current file's folder only when that folder exists; otherwise the dialog uses
    // its own default.
    if (DirectoryExists(directory)) {
        dialog->setDirectory(Q(directory));
    }
    dialog->selectFile(Q(TransferView::ShortName(current)));

    // exec runs a nested event loop during which the form or the dialog may be deleted, so both
    // are checked before use.
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!self || !dialog) {
        return;
    }
    // Read before deleting the dialog; the QPointer then becomes null.
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    // The session may have been detached while the dialog was open.
    if (!accepted || chosen.isEmpty() || session_ == nullptr) {
        return;
    }
    const std::string path = S(chosen.front());
    // The field shows the choice even if the session then rejects it with an exception.
    SetText(edtFileName_, path);
    try {
        if (path != session_->FileName()) {
            session_->SetFileName(path);
        }
    } catch (const std::exception& e) {
        if (self) {
            Fail(e.what());
        }
    }
}

// A modal Yes/No question. It returns Gone when the form, the box or the session disappeared while
// the box was open, and every caller treats Gone like No.
TransferForm::Answer TransferForm::Ask(const std::string& text) {
    const QPointer<TransferForm> self(this);
    QPointer<QtMessageBox> box = new QtMessageBox(MessageKind::Confirmation, Q(text),
                                                  MessageButton::Yes | MessageButton::No);
    // Passing the box's own window flags keeps it a separate dialog window while the form becomes
    // its parent.
    box->setParent(this, box->windowFlags());
    box->setObjectName(QStringLiteral("dlgConfirm"));
    // Both questions risk the transfer or a file: Enter must not say Yes.
    box->SetDefault(MessageButton::No);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    if (!self || !box || session_ == nullptr) {
        return Answer::Gone;
    }
    const MessageButton pressed = box->PressedButton();
    // Deleted right away instead of lingering until the form goes.
    delete box;
    return pressed == MessageButton::Yes ? Answer::Yes : Answer::No;
}

// Returns false if the form was deleted or the session detached while the box was open; PressOK
// ignores the result.
bool TransferForm::Warn(const std::string& text) {
    const QPointer<TransferForm> self(this);
    QPointer<QtMessageBox> box = new QtMessageBox(MessageKind::Warning, Q(text), 0);
    box->setParent(this, box->windowFlags());
    box->setObjectName(QStringLiteral("dlgWarning"));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    if (!self || !box) {
        return false;
    }
    delete box;
    return session_ != nullptr;
}

void TransferForm::showEvent(QShowEvent* event) {
    // Places the window once, on the first show triggered by code; spontaneous shows, such as
    // restoring from minimized, keep the current position.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        PlaceWindow();
    }
    QWidget::showEvent(event);
}

// Centres the window on its screen, or on the primary screen, then uses the stored position if the
// session's key exists. Example: a 470x400 frame on a 1920x1080 screen lands at 725,340.
void TransferForm::PlaceWindow() {
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen != nullptr ? screen->geometry() : QRect();
    const QSize size = frameGeometry().size();
    int left = area.x() + (area.width() - size.width()) / 2;
    int top = area.y() + (area.height() - size.height()) / 2;
    if (store_ != nullptr) {
        try {
            StoreLock lock(*store_);
            // Reading must not create the session's key.
            if (lock.Held() && store_->OpenKey(settingsKey_, false)) {
                // Each entry defaults to the centred value, so a missing entry keeps that
                // coordinate centred.
                top = store_->ReadInteger("", tt::kFormTop, top);
                left = store_->ReadInteger("", tt::kFormLeft, left);
            }
        } catch (const std::exception& e) {
            Log(view_.Kind().className, e.what());
        }
    }
    move(left, top);
}

// wait goes to StoreLock: SessionGone passes false, closeEvent passes true. Nothing is written
// unless the lock is held and the key already exists.
void TransferForm::SavePosition(bool wait) {
    if (store_ == nullptr) {
        return;
    }
    try {
        StoreLock lock(*store_, wait);
        // A session whose record is gone gets no new key for the position.
        if (lock.Held() && store_->OpenKey(settingsKey_, false)) {
            // pos() is the frame position, the same coordinate system that move() uses in
            // PlaceWindow.
            store_->WriteInteger("", tt::kFormTop, pos().y());
            store_->WriteInteger("", tt::kFormLeft, pos().x());
        }
    } catch (const std::exception& e) {
        Log(view_.Kind().className, e.what());
    }
}

// Always accepted, so the window really closes. The timer stops first, and the session is detached
// before it is told anything, so calls coming back into this form (SessionGone, RefreshForm) find
// it detached.
void TransferForm::closeEvent(QCloseEvent* event) {
    tmrUpdateForm_->stop();
    event->accept();
    if (session_ == nullptr) {
        return;
    }
    const QPointer<TransferForm> self(this);
    // Waiting for the store may let the user interface run, and the session
    // may end meanwhile.
    SavePosition(true);
    if (!self || session_ == nullptr) {
        return;
    }
    TTransferSession* session = session_;
    // Cleared before CloseWindow and Cancel, because either may call back into this form or
    // destroy the session.
    session_ = nullptr;
    try {
        // Read before CloseWindow, so the decision to cancel does not depend on what closing the
        // window does to the session.
        const bool unstarted = session->Status() == kInitialise;
        // Drops the TransferWindow, which schedules this widget's deletion.
        if (owner_ != nullptr && session->Window() == owner_) {
            session->CloseWindow();
        }
        if (unstarted) {
            // May destroy the session.
            session->Cancel(std::string(tt::kCancelledByUser), false);
        }
    } catch (const std::exception& e) {
        Log(view_.Kind().className, e.what());
    }
}

// Logs under the kind's class name, then shows the message to the user.
void TransferForm::Fail(const char* what) {
    Log(view_.Kind().className, what);
    ShowError(what);
}

SessionWindowFactory MakeTransferWindowFactory() {
    // Each session gets its own TransferWindow.
    return [](TTransferSession& session) -> std::unique_ptr<ISessionWindow> {
        return std::make_unique<TransferWindow>(session);
    };
}

}  // namespace qfx
