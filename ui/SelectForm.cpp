/*
 * Builds the modal dialog in which the user picks one stream method from a list of protocol
 * namespaces, optionally shown above details of the offered file. SetMethods creates one radio
 * button per namespace it recognises and records in callerIndex_ which caller position each button
 * came from. ChosenIndex maps the checked button back through that record. Once the dialog is
 * shown, a timer counts down on the OK caption and presses OK by itself at zero. Every way of
 * closing passes through done, which stops the timer and clears the choice unless the dialog was
 * accepted.
 */
#include "ui/SelectForm.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <string_view>

#include "plugin/Protocol.h"
#include "util/SizeText.h"

namespace qfx {

namespace {

using protocol::kNsBytestreams;
using protocol::kNsIbb;
constexpr std::string_view kNsMultiStream = protocol::kNsMultiStreamFt;

constexpr std::int64_t kSizeThreshold = 1000;
constexpr std::string_view kSizeUnit = "B";

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* AddRow(QFormLayout* form, const char* labelName, const QString& caption,
               const char* textName) {
    auto* label = new QLabel(caption);
    label->setObjectName(QString::fromLatin1(labelName));
    auto* text = new QLabel();
    text->setObjectName(QString::fromLatin1(textName));
    // Values are selectable and wrap, so a long JID or description can be copied and breaks over
    // lines instead of running on one.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    text->setMinimumWidth(240);
    form->addRow(label, text);
    return text;
}

}  // namespace

TfrmSelect::TfrmSelect(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSelect"));
    setWindowTitle(QStringLiteral("Select stream method:"));
    setModal(true);

    rdgMethods_ = new QGroupBox(QStringLiteral("Avaiable stream methods:"));
    rdgMethods_->setObjectName(QStringLiteral("rdgMethods"));
    methodsLayout_ = new QVBoxLayout(rdgMethods_);
    methodButtons_ = new QButtonGroup(this);
    methodButtons_->setExclusive(true);

    grbFile_ = new QGroupBox(QStringLiteral("File:"));
    grbFile_->setObjectName(QStringLiteral("grbFile"));
    auto* fileForm = new QFormLayout(grbFile_);
    sttJid_ = AddRow(fileForm, "lblJid", QStringLiteral("Jid:"), "sttJid");
    sttFileName_ = AddRow(fileForm, "lblFileName", QStringLiteral("Name:"), "sttFileName");
    sttFileSize_ = AddRow(fileForm, "lblFileSize", QStringLiteral("Size:"), "sttFileSize");
    sttFileDescr_ = AddRow(fileForm, "lblFileDescr", QStringLiteral("Descr.:"), "sttFileDescr");
    // Hidden until SetFile fills the rows.
    grbFile_->hide();

    btbOK_ = new QPushButton(QStringLiteral("OK"));
    btbOK_->setObjectName(QStringLiteral("btbOK"));
    btbOK_->setDefault(true);
    btbCancel_ = new QPushButton(QStringLiteral("Cancel"));
    btbCancel_->setObjectName(QStringLiteral("btbCancel"));
    // OK goes through PressOK rather than accept, so the checked button is recorded first. Cancel
    // rejects directly.
    connect(btbOK_, &QPushButton::clicked, this, &TfrmSelect::PressOK);
    connect(btbCancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btbOK_);
    buttons->addWidget(btbCancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rdgMethods_);
    layout->addWidget(grbFile_);
    layout->addStretch(1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // The timer is only created here. showEvent starts it, so the countdown begins when the dialog
    // appears.
    tmrOK_ = new QTimer(this);
    tmrOK_->setObjectName(QStringLiteral("tmrOK"));
    tmrOK_->setInterval(kTickMs);
    connect(tmrOK_, &QTimer::timeout, this, &TfrmSelect::Tick);
}

TfrmSelect::~TfrmSelect() = default;

QString TfrmSelect::MethodText(const std::string& ns) {
    if (ns == kNsBytestreams) {
        return QStringLiteral("Socket5 - fast but not reliable");
    }
    if (ns == kNsIbb) {
        return QStringLiteral("In-band - slow but reliable");
    }
    if (ns == kNsMultiStream) {
        return QStringLiteral("Multi In-band - some faster and relible");
    }
    // An empty text marks a namespace this dialog does not offer.
    return {};
}

void TfrmSelect::SetMethods(const std::vector<std::string>& namespaces, int initialIndex) {
    // Resetting countdown_ to its start value makes UpdateOKCaption show plain "OK" again.
    countdown_ = kCountdownStart;
    UpdateOKCaption();
    for (QAbstractButton* button : methodButtons_->buttons()) {
        methodButtons_->removeButton(button);
        delete button;
    }
    callerIndex_.clear();
    QAbstractButton* initial = nullptr;
    for (std::size_t i = 0; i < namespaces.size(); ++i) {
        const QString text = MethodText(namespaces[i]);
        if (text.isEmpty()) {
            continue;  // an unknown method would shift item positions off the caller's
        }
        const int position = static_cast<int>(callerIndex_.size());
        auto* button = new QRadioButton(text);
        button->setObjectName(QStringLiteral("rbnMethod%1").arg(position));
        methodButtons_->addButton(button, position);
        methodsLayout_->addWidget(button);
        callerIndex_.push_back(static_cast<int>(i));
        // Example: namespaces {bytestreams, unknown, IBB} with initialIndex 2 give buttons 0 and 1
        // and callerIndex_ {0, 2}. Button 0 is taken first as the fallback, then button 1 because
        // i equals 2. If initialIndex matches no shown button, the first button stays checked.
        if (static_cast<int>(i) == initialIndex || initial == nullptr) {
            initial = button;
        }
    }
    if (initial != nullptr) {
        initial->setChecked(true);
    }
    // With no recognised method, OK is disabled. The countdown can still reach PressOK, which then
    // rejects.
    btbOK_->setEnabled(!callerIndex_.empty());
    raise();
    activateWindow();
}

void TfrmSelect::SetFile(const std::string& jid, const std::string& fileName,
                         const std::string& description, std::int64_t size) {
    sttJid_->setText(FromUtf8(jid));
    sttFileName_->setText(FromUtf8(fileName));
    sttFileSize_->setText(FromUtf8(SizeText(size, kSizeThreshold, kSizeUnit)));
    sttFileDescr_->setText(FromUtf8(description));
    grbFile_->show();
}

std::optional<int> TfrmSelect::ChosenIndex() const {
    // Gives nothing unless OK was pressed with a button checked. With callerIndex_ {0, 2},
    // resultIndex_ 1 returns 2.
    if (!chosen_ || resultIndex_ < 0 || resultIndex_ >= static_cast<int>(callerIndex_.size())) {
        return std::nullopt;
    }
    return callerIndex_[static_cast<std::size_t>(resultIndex_)];
}

void TfrmSelect::Tick() {
    if (countdown_ <= 0) {
        return;
    }
    --countdown_;
    // Each tick lowers the count by one. The tick that reaches zero presses OK, and later ticks do
    // nothing.
    if (countdown_ > 0) {
        UpdateOKCaption();
    } else {
        PressOK();
    }
}

void TfrmSelect::PressOK() {
    if (callerIndex_.empty()) {
        // Nothing could be offered: OK answers as Cancel does.
        reject();
        return;
    }
    resultIndex_ = methodButtons_->checkedId();
    // checkedId is -1 when no button is checked. The dialog still closes as accepted, but
    // ChosenIndex then gives nothing.
    chosen_ = resultIndex_ >= 0;
    accept();
}

void TfrmSelect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    tmrOK_->start();
    raise();
    activateWindow();
}

void TfrmSelect::done(int result) {
    // Accept, reject, Escape and the window's close button all end here, so the timer stops
    // however the dialog ends.
    tmrOK_->stop();
    if (result != QDialog::Accepted) {
        chosen_ = false;
    }
    QDialog::done(result);
}

void TfrmSelect::UpdateOKCaption() {
    // Shows "OK" until the first tick, then "OK (n)" with the number of ticks left.
    btbOK_->setText(countdown_ < kCountdownStart ? QStringLiteral("OK (%1)").arg(countdown_)
                                                 : QStringLiteral("OK"));
}

}  // namespace qfx
