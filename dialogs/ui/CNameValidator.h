#pragma once

// The name box takes only what fits the wire's 63 bytes in the encoding the name is sent
// in. Typing or pasting beyond is refused by the box (QLineEdit::inputRejected follows);
// a name that is already too long when the dialog opens can still be edited down.

#include <QValidator>

#include "app/TextEncoding.h"

namespace zorva {

class CNameValidator : public QValidator {
    Q_OBJECT
  public:
    explicit CNameValidator(QObject* parent = nullptr) : QValidator(parent) {}

    void SetEncoding(WireEncoding encoding) { m_encoding = encoding; }
    WireEncoding Encoding() const { return m_encoding; }

    State validate(QString& input, int& pos) const override;

  private:
    WireEncoding m_encoding = WireEncoding::Utf8;
};

}  // namespace zorva
