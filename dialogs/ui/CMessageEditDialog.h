#pragma once

// The message edit dialog (template 131): the logged messages by time stamp; the one under
// the list's focus is shown; selected ones can be deleted; OK rewrites the log without
// them, in time order, keeping everything that arrived while the dialog was open.

#include <QDialog>
#include <filesystem>
#include <memory>

#include "dialogs/MessageEditModel.h"

namespace Ui {
class MessageEditDialog;
}

namespace zorva {

class CMessageEditDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CMessageEditDialog(std::filesystem::path dir, QWidget* parent = nullptr);
    ~CMessageEditDialog() override;

    void OnSelchangeList();
    void OnDelete();
    Ui::MessageEditDialog& Form() { return *m_pUi; }

  public slots:
    void accept() override;  // OnOK

  private:
    void FillList();
    void ClearTexts();

    std::unique_ptr<Ui::MessageEditDialog> m_pUi;
    std::filesystem::path m_dir;
    MessageEditModel m_model;
};

}  // namespace zorva
