// TfrmSelect: the modal dialog in which the user picks the stream method for
// one file; it presses OK by itself after ten ticks of its one-second timer.
//
// Controls (objectName): window "frmSelect"; radio group rdgMethods with one
// radio button per shown method (rbnMethod0, rbnMethod1, ...); group grbFile
// with the labels lblJid, lblFileName, lblFileSize, lblFileDescr and the texts
// sttJid, sttFileName, sttFileSize, sttFileDescr; buttons btbOK, btbCancel;
// timer tmrOK.
//
// Only the three known namespaces are shown; any other entry of the caller's
// list gets no item and cannot be chosen. ChosenIndex() is always an index
// into the caller's list.
//
// Lifetime: the caller owns the dialog (it is not deleted on close). User-
// interface thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace qfx {

class TfrmSelect : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kCountdownStart = 10;
    static constexpr int kTickMs = 1000;

    // `owner`: the host's main window; the dialog is centred on it.
    explicit TfrmSelect(QWidget* owner = nullptr);
    ~TfrmSelect() override;

    // Fills the method items for the caller's namespaces (list order) and
    // selects the item of `initialIndex` (the first shown item when that entry
    // is not shown); restarts the countdown and brings the window forward.
    void SetMethods(const std::vector<std::string>& namespaces, int initialIndex);
    // Fills and shows the file group.
    void SetFile(const std::string& jid, const std::string& fileName,
                 const std::string& description, std::int64_t size);

    // After the dialog was accepted: the caller's index of the chosen method.
    // Nothing when it was cancelled or closed, or no method could be shown.
    std::optional<int> ChosenIndex() const;
    int Countdown() const { return countdown_; }

    // The item text for a namespace; empty for an unknown one.
    static QString MethodText(const std::string& ns);

  public slots:
    // One second has passed (connected to tmrOK; tests call it directly).
    void Tick();
    // OK, clicked or pressed by the timer.
    void PressOK();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void UpdateOKCaption();

    QGroupBox* rdgMethods_ = nullptr;
    QVBoxLayout* methodsLayout_ = nullptr;
    QButtonGroup* methodButtons_ = nullptr;
    QGroupBox* grbFile_ = nullptr;
    QLabel* sttJid_ = nullptr;
    QLabel* sttFileName_ = nullptr;
    QLabel* sttFileSize_ = nullptr;
    QLabel* sttFileDescr_ = nullptr;
    QPushButton* btbOK_ = nullptr;
    QPushButton* btbCancel_ = nullptr;
    QTimer* tmrOK_ = nullptr;

    std::vector<int> callerIndex_;  // item position -> index in the caller's list
    int countdown_ = kCountdownStart;
    int resultIndex_ = 0;  // item position chosen on OK
    bool chosen_ = false;
};

}  // namespace qfx
