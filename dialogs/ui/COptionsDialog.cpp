/*
 * Copies option values into the form's controls and, on OK, back out of them once they pass
 * validation. The m_values copy joins the two directions: SetValues fills it along with the
 * controls, and accept overwrites it after the check, so Cancel or a refused OK leaves it as it
 * was. The name's encoding has no control of its own and stays in m_values for the checks. Between
 * the two, a byte counter follows each edit of the name.
 */
#include "dialogs/ui/COptionsDialog.h"

#include <QMessageBox>
#include <QRegularExpressionValidator>

#include "app/ui/QtText.h"
#include "dialogs/ui/CNameValidator.h"
#include "dialogs/ui/DialogUnits.h"
#include "res/StringTable.h"
#include "ui_OptionsDialog.h"

namespace zorva {

// The steps build on each other: the controls must exist before they are scaled, the scaling must
// be finished before the spin button cuts the count box to its own position, and the name
// validator must exist before SetValues uses it.
COptionsDialog::COptionsDialog(QWidget* parent)
    : QDialog(parent), m_pUi(std::make_unique<Ui::OptionsDialog>()) {
    m_pUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ApplyDialogUnits(*this);
    Ui::OptionsDialog& ui = *m_pUi;
    // Digits only may be typed into the count.
    ui.countEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    ui.countEdit->setMaxLength(31);
    ui.nameEdit->setMaxLength(kMaxNameLength);
    m_pNameValidator = new CNameValidator(this);
    ui.nameEdit->setValidator(m_pNameValidator);
    // The box tells of a refused edit before it has put the text back: the counter is
    // brought up to date once it has.
    connect(
        ui.nameEdit, &QLineEdit::inputRejected, this,
        [this] {
            m_bNameRefused = true;
            UpdateNameCounter();
        },
        Qt::QueuedConnection);
    connect(ui.nameEdit, &QLineEdit::textChanged, this, [this] {
        m_bNameRefused = false;
        UpdateNameCounter();
    });
    ui.countSpin->SetBuddy(ui.countEdit);
    ui.countSpin->SetRange(kMinCount, kMaxCount);
    connect(ui.showAllBox, &QCheckBox::clicked, this, &COptionsDialog::OnShowAll);
    connect(ui.okButton, &QPushButton::clicked, this, &COptionsDialog::accept);
    connect(ui.cancelButton, &QPushButton::clicked, this, &COptionsDialog::reject);
    SetValues(m_values);
    ui.nameEdit->setFocus();
}

// Defaulted here because deleting the form needs the complete Ui::OptionsDialog, which the header
// only declares.
COptionsDialog::~COptionsDialog() = default;

void COptionsDialog::SetValues(const OptionsValues& values) {
    m_values = values;
    Ui::OptionsDialog& ui = *m_pUi;
    ui.autoMoveBox->setChecked(values.autoMove);
    ui.countEdit->setText(QString::number(values.showCount));
    ui.showAllBox->setChecked(values.showAll);
    // The encoding goes in before the name, since the counter measures the name by it.
    m_pNameValidator->SetEncoding(values.nameEncoding);
    ui.nameEdit->setText(ToQt(values.name));
    // setText emits textChanged only when the text differs, so the flag and the counter are also
    // renewed by hand.
    m_bNameRefused = false;
    UpdateNameCounter();
    ui.showIpBox->setChecked(values.showIp);
    ui.notifyBox->setChecked(values.notify);
    ui.trayBox->setChecked(values.tray);
    ui.languageBox->setCurrentIndex(static_cast<int>(values.language));
    // setChecked does not emit clicked, so OnShowAll has not run for the loaded value.
    ui.countEdit->setEnabled(!values.showAll);
}

void COptionsDialog::UpdateNameCounter() {
    const std::string name = FromQt(m_pUi->nameEdit->text());
    const WireEncoding encoding = m_pNameValidator->Encoding();
    QLabel* label = m_pUi->nameBytesLabel;
    label->setText(
        Translated(textcontext::kOptions, NameCounterText(name, encoding, m_bNameRefused)));
    const bool wrong = m_bNameRefused || !NameFitsWire(name, encoding);
    label->setStyleSheet(wrong ? QStringLiteral("color: #c00000;") : QString());
}

void COptionsDialog::OnShowAll() {
    m_pUi->countEdit->setEnabled(!m_pUi->showAllBox->isChecked());
}

void COptionsDialog::accept() {
    Ui::OptionsDialog& ui = *m_pUi;
    int count = 0;
    // Must run before m_values.name is overwritten, as it is given the earlier name beside the
    // typed one.
    const std::optional<OptionsError> error =
        ValidateOptions(FromQt(ui.countEdit->text()), FromQt(ui.nameEdit->text()), &count,
                        m_values.nameEncoding, m_values.name);
    if (error) {
        QMessageBox::warning(this, ToQt(res::kAppTitle),
                             Translated(textcontext::kOptions, error->message));
        QLineEdit* box = error->field == OptionsError::Count ? ui.countEdit : ui.nameEdit;
        box->setFocus();
        box->selectAll();
        return;
    }
    m_values.autoMove = ui.autoMoveBox->isChecked();
    m_values.showCount = count;
    m_values.showAll = ui.showAllBox->isChecked();
    m_values.name = FromQt(ui.nameEdit->text());
    m_values.showIp = ui.showIpBox->isChecked();
    m_values.notify = ui.notifyBox->isChecked();
    m_values.tray = ui.trayBox->isChecked();
    // Index and enum are cast into each other, so the order of the box's items must match the
    // values of LanguageSetting.
    m_values.language = static_cast<LanguageSetting>(ui.languageBox->currentIndex());
    QDialog::accept();
}

}  // namespace zorva
