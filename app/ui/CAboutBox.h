#pragma once

// The about box (template 100): the icon, the version text and OK.

#include <QDialog>
#include <memory>

namespace Ui {
class AboutBox;
}

namespace zorva {

class CAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutBox(QWidget* parent = nullptr);
    ~CAboutBox() override;

  private:
    std::unique_ptr<Ui::AboutBox> m_pUi;
};

}  // namespace zorva
