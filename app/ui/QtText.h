#pragma once

// Texts cross between the window (QString) and the window-free code (UTF-8 std::string).

#include <QString>
#include <string>
#include <string_view>

namespace zorva {

inline QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace zorva
