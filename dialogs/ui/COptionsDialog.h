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

class CNameValidator;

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
    // The counter below the name box: the name's bytes on the wire and, in red, when the
    // box refused input or the name is too long.
    void UpdateNameCounter();

  public slots:
    void accept() override;  // OK: the saving direction with its checks

  private:
    std::unique_ptr<Ui::OptionsDialog> m_pUi;
    OptionsValues m_values;
    CNameValidator* m_pNameValidator = nullptr;  // owned by the dialog
    bool m_bNameRefused = false;                 // the last input into the name box was refused
};

}  // namespace zorva
