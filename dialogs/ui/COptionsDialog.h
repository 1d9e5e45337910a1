#pragma once

// The options dialog (template 144): user name, number of messages shown or all of them,
// automatic display of the board, addresses in the participant list, new-message
// notifications, the tray icon and the window's language (used from the next start on).
// It only holds and checks the values; the frame fills it and applies the result.

#include <QDialog>
#include <memory>

#include "dialogs/OptionsLogic.h"

namespace Ui {
class OptionsDialog;
}

namespace zorva {

class COptionsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMinCount = 1;
    static constexpr int kMaxCount = 1024;
    static constexpr int kMaxNameLength = 64;

    explicit COptionsDialog(QWidget* parent = nullptr);
    ~COptionsDialog() override;

    // Loading direction of the data exchange (OnInitDialog's part of it).
    void SetValues(const OptionsValues& values);
    // The values after a successful OK.
    OptionsValues Values() const { return m_values; }

    void OnShowAll();
    Ui::OptionsDialog& Form() { return *m_pUi; }

  public slots:
    void accept() override;  // OK: the saving direction with its checks

  private:
    std::unique_ptr<Ui::OptionsDialog> m_pUi;
    OptionsValues m_values;
};

}  // namespace zorva
