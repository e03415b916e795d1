#include "ui/PluginUiQt.h"

#include <QPointer>
#include <exception>
#include <memory>

#include "ui/SelectForm.h"
#include "ui/SetupForm.h"
#include "util/DebugLog.h"

namespace qfx {

void PluginUiQt::ShowSetup(const SetupRequest& request) {
    try {
        // Owned here until it is shown; from then on it frees itself on close.
        auto form = std::make_unique<TfrmSetup>(request, static_cast<QWidget*>(request.owner));
        form->Open();
        form.release();
    } catch (const std::exception& e) {
        Log("TfrmSetup", e.what());
    }
}

std::optional<int> PluginUiQt::SelectMethod(const SelectRequest& request) {
    try {
        // A guarded pointer: the owner may take the dialog with it while it runs.
        QPointer<TfrmSelect> form = new TfrmSelect(static_cast<QWidget*>(request.owner));
        struct Free {
            QPointer<TfrmSelect>& form;
            ~Free() { delete form.data(); }
        } free{form};
        form->SetMethods(request.namespaces, request.initialIndex);
        if (request.showFile) {
            form->SetFile(request.jid, request.fileName, request.description, request.size);
        }
        const int result = form->exec();
        if (form.isNull()) {
            return std::nullopt;
        }
        if (result != QDialog::Accepted) {
            return std::nullopt;
        }
        return form->ChosenIndex();
    } catch (const std::exception& e) {
        Log("TfrmSelect", e.what());
        return std::nullopt;
    }
}

}  // namespace qfx
