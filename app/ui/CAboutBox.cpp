/*
 * Builds the dialog from its generated form, fits the program icon into its label and lets OK
 * close it.
 */
#include "app/ui/CAboutBox.h"

#include "app/ui/Pictures.h"
#include "dialogs/ui/DialogUnits.h"
#include "ui_AboutBox.h"

namespace zorva {

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent), m_pUi(std::make_unique<Ui::AboutBox>()) {
    m_pUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ApplyDialogUnits(*this);
    QLabel* icon = m_pUi->iconLabel;
    // The shorter side gives a square that fits the label.
    const int side = std::min(icon->width(), icon->height());
    icon->setPixmap(ProgramIcon().pixmap(side, side));
    connect(m_pUi->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because unique_ptr needs the complete Ui::AboutBox to delete it, and the header
// only declares that type.
CAboutBox::~CAboutBox() = default;

}  // namespace zorva
