// The plug-in's windows in Qt: opens the settings dialog (TfrmSetup) and the
// stream-method selection dialog (TfrmSelect) for the plug-in frame.
// User-interface thread only; a QApplication must exist. Exceptions from the
// windows do not leave these calls: they are logged and the call answers as
// if the user had cancelled.
#pragma once

#include "plugin/PluginUi.h"

namespace qfx {

class PluginUiQt final : public IPluginUi {
  public:
    // The settings dialog frees itself when it closes; SetupRequest's store
    // and registry must outlive it.
    void ShowSetup(const SetupRequest& request) override;
    std::optional<int> SelectMethod(const SelectRequest& request) override;
};

}  // namespace qfx
