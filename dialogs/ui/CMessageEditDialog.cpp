#include "dialogs/ui/CMessageEditDialog.h"

#include <QMessageBox>
#include <vector>

#include "app/ui/QtText.h"
#include "dialogs/ui/DialogUnits.h"
#include "res/StringTable.h"
#include "ui_MessageEditDialog.h"

namespace zorva {

namespace {

// Each item keeps its label's bytes: a time stamp that is not valid UTF-8 is shown with
// replacement characters, but found and deleted by what it really is.
constexpr int kLabelRole = Qt::UserRole;

std::string LabelOf(const QListWidgetItem& item) {
    return item.data(kLabelRole).toByteArray().toStdString();
}

}  // namespace

CMessageEditDialog::CMessageEditDialog(std::filesystem::path dir, QWidget* parent)
    : QDialog(parent), m_pUi(std::make_unique<Ui::MessageEditDialog>()), m_dir(std::move(dir)) {
    m_pUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ApplyDialogUnits(*this);
    Ui::MessageEditDialog& ui = *m_pUi;
    connect(ui.okButton, &QPushButton::clicked, this, &CMessageEditDialog::accept);
    connect(ui.cancelButton, &QPushButton::clicked, this, &CMessageEditDialog::reject);
    connect(ui.deleteButton, &QPushButton::clicked, this, &CMessageEditDialog::OnDelete);
    // The record shown follows the focus item. On a key press the list changes the
    // selection before it moves its focus, so the record is looked up once both are done.
    connect(ui.labelList, &QListWidget::itemSelectionChanged, this, [this] {
        QMetaObject::invokeMethod(this, &CMessageEditDialog::OnSelchangeList, Qt::QueuedConnection);
    });

    m_model.Load(m_dir);
    FillList();
    ui.labelList->setFocus();
}

CMessageEditDialog::~CMessageEditDialog() = default;

void CMessageEditDialog::FillList() {
    QListWidget* list = m_pUi->labelList;
    const QSignalBlocker quiet(list);
    list->clear();
    for (const std::string& label : m_model.Labels()) {
        auto* item = new QListWidgetItem(ToQt(label), list);
        item->setData(kLabelRole, QByteArray::fromStdString(label));
    }
    list->clearSelection();
    list->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
}

void CMessageEditDialog::ClearTexts() {
    m_pUi->recipientsText->clear();
    m_pUi->senderText->clear();
    m_pUi->messageText->clear();
}

void CMessageEditDialog::OnSelchangeList() {
    const QListWidgetItem* focus = m_pUi->labelList->currentItem();
    if (focus == nullptr) {
        return;
    }
    const auto shown = m_model.Show(LabelOf(*focus));
    if (!shown) {
        return;
    }
    m_pUi->recipientsText->setPlainText(ToQt(shown->recipients));
    m_pUi->senderText->setPlainText(ToQt(shown->sender));
    QString message = ToQt(shown->message);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_pUi->messageText->setPlainText(message);
}

void CMessageEditDialog::OnDelete() {
    QListWidget* list = m_pUi->labelList;
    if (list->count() == 0) {
        return;
    }
    std::vector<std::string> labels;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) {
            labels.push_back(LabelOf(*list->item(i)));
        }
    }
    m_model.Delete(labels);
    if (!labels.empty()) {
        ClearTexts();
    }
    FillList();
}

void CMessageEditDialog::accept() {
    if (const std::error_code error = m_model.Rewrite(m_dir)) {
        // message.txt is as it was; the user may try again or cancel.
        QMessageBox::warning(this, ToQt(res::kAppTitle),
                             Translated(textcontext::kMessageEdit, res::kRewriteFailed) +
                                 QStringLiteral("\n") + QString::fromStdString(error.message()));
        return;
    }
    QDialog::accept();
}

}  // namespace zorva
