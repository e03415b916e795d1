// TransferForm: the transfer window of one session, the same design for the
// in-band, SOCKS5 and multi-stream kinds (TransferFormKind picks the row of
// differences). A polled view: its 200 ms timer asks TransferView what the
// session's change flags call for and shows it; its buttons call the
// session's operations.
//
// Controls (objectName): the window "frmTransfer" + the session id as 8
// upper-case hexadecimal digits; lblDestJid, sttDestJid, lblFileName,
// edtFileName, spbFileName, lblFileDescription, edtFileDescription;
// gbxFileParameters with lblFileName2, sttFileName, lblFileSize, sttFileSize,
// lblPriority, cmbPriority; gbxTransferParams with lblMaxSpeed, speMaxSpeed,
// trbMaxSpeed; gbxProgressInfo with gugProgressBar, lblSpeed, sttSpeed,
// lblTimeElapsed, sttTimeRemained, lblTimePassed, sttTimePassed,
// lblBytesPassed, sttBytesPassed, lblStatus, sttStatus and, by kind, sttInfo
// or lblConnections, sttConnections, lblRemouteMaxSpeed, sttDestMaxSpeed;
// buttons spbSuspendResume, spbHide, bbnOK, bbnCancel; timer tmrUpdateForm.
// Its modal boxes: the file dialogs odgFileName (send) and sdgFileName
// (receive), the confirmation dlgConfirm ("&Yes", "&No") and the warning
// dlgWarning ("OK").
//
// Lifetime: the session owns the window through TransferWindow, which owns
// this widget and frees it with deleteLater. The widget refers to the
// session and never owns it. When the user closes the window, the widget
// forgets the session, asks it to drop its window (which schedules this
// widget's deletion) and, in Initialise, cancels it; it touches the session
// no more after that. When the session goes first, SessionGone() detaches
// the widget without calling back. Every handler that gives control away
// (a session operation, a modal box) checks afterwards that the widget and
// its session are still there.
//
// Threads: user-interface thread only. Exceptions from the session stop at
// the handlers: they are logged and shown as an error box.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "plugin/TransferSession.h"
#include "ui/TransferView.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;

namespace qfx {

class TRegFileSettings;

class TransferForm : public QWidget {
    Q_OBJECT

  public:
    // Takes the kind's row, the store and the settings key from the session.
    explicit TransferForm(TTransferSession& session);
    ~TransferForm() override;

    // The window object the session holds for this widget: closing asks the
    // session to drop its window only when it is this one.
    void SetOwner(const ISessionWindow* owner) { owner_ = owner; }
    void SetHideOnOK(bool hide) { hideOnOK_ = hide; }
    bool HideOnOK() const { return hideOnOK_; }
    bool HasSession() const { return session_ != nullptr; }
    const TransferView& View() const { return view_; }

    // Marks every change flag, refreshes once and starts the timer; without
    // a session, closes the window.
    void Start();
    // The session drops its window (it is going away, or its show-window
    // action closed it): keeps the position if the store is free at once,
    // forgets the session and closes without calling back.
    void SessionGone();
    // Closes the window without ending anything: unlike the close box it
    // does not cancel a session still in Initialise, whose show-window
    // action brings the window back.
    void HideWindow();

  public slots:
    // One tick of tmrUpdateForm (tests call it directly).
    void RefreshForm();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Enter presses bbnOK when enabled; Escape hides the window (HideWindow).
    void keyPressEvent(QKeyEvent* event) override;

  private slots:
    void PressOK();
    void PressCancel();
    void PressSuspendResume();
    void ChooseFile();
    void PriorityChanged();
    void TrackChanged(int position);

  private:
    enum class Answer { Yes, No, Gone };

    void BuildControls();
    void Apply(const TransferUpdate& update);
    void ShowGauge();
    // A modal Yes/No question; Gone when this window or its session went
    // away while it was open.
    Answer Ask(const std::string& text);
    // A modal warning; false when this window or its session went away.
    bool Warn(const std::string& text);
    void PlaceWindow();
    // wait false: only if the store lock is free at once.
    void SavePosition(bool wait);
    void Fail(const char* what);
    // A button's work on the live session; `self` tells whether this window
    // survived what the work let run (modal boxes, the session's own
    // callbacks). An error is logged and shown unless the window is gone.
    void OnSession(const std::function<void(const QPointer<TransferForm>& self)>& work);

    TTransferSession* session_;
    const ISessionWindow* owner_ = nullptr;
    TransferView view_;
    TRegFileSettings* store_;
    std::string settingsKey_;
    bool hideOnOK_ = false;
    bool placed_ = false;

    QLabel* lblDestJid_ = nullptr;
    QLabel* sttDestJid_ = nullptr;
    QLineEdit* edtFileName_ = nullptr;
    QToolButton* spbFileName_ = nullptr;
    QLineEdit* edtFileDescription_ = nullptr;
    QLabel* sttFileName_ = nullptr;
    QLabel* sttFileSize_ = nullptr;
    QComboBox* cmbPriority_ = nullptr;
    QGroupBox* gbxTransferParams_ = nullptr;
    QSpinBox* speMaxSpeed_ = nullptr;
    QSlider* trbMaxSpeed_ = nullptr;
    QProgressBar* gugProgressBar_ = nullptr;
    QLabel* sttSpeed_ = nullptr;
    QLabel* sttTimeRemained_ = nullptr;
    QLabel* sttTimePassed_ = nullptr;
    QLabel* sttBytesPassed_ = nullptr;
    QLabel* sttStatus_ = nullptr;
    QLabel* sttInfo_ = nullptr;
    QLabel* sttConnections_ = nullptr;
    QLabel* sttDestMaxSpeed_ = nullptr;
    QPushButton* spbSuspendResume_ = nullptr;
    QPushButton* spbHide_ = nullptr;
    QPushButton* bbnOK_ = nullptr;
    QPushButton* bbnCancel_ = nullptr;
    QTimer* tmrUpdateForm_ = nullptr;
};

// Windows for the sessions: each call creates a TransferWindow (a top-level
// window with its own taskbar entry) for the session it is given. Needs a
// QApplication; user-interface thread only.
SessionWindowFactory MakeTransferWindowFactory();

}  // namespace qfx
