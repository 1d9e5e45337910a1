#pragma once

// Texts cross between the window (QString) and the window-free code (UTF-8 std::string),
// and the window's translations of the texts the window-free code marks
// (app/TranslatableText.h).

#include <QCoreApplication>
#include <QString>
#include <string>
#include <string_view>

#include "app/MessageText.h"

namespace zorva {

inline QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) {
    return text.toUtf8().toStdString();
}

// `source`, a text marked in `context`, in the window's language.
inline QString Translated(const char* context, std::string_view source) {
    const std::string text(source);
    return QCoreApplication::translate(context, text.c_str());
}

// A text marked with ZORVA_TRANSLATE_N: %n replaced by `n`, in the plural it asks for.
inline QString Translated(const char* context, std::string_view source, int n) {
    const std::string text(source);
    return QCoreApplication::translate(context, text.c_str(), nullptr, n);
}

// The translated source with the message's arguments filled in, those marked as window
// texts translated too.
inline QString Translated(const char* context, const MessageText& message) {
    const QString pattern = Translated(context, std::string_view(message.Source()));
    std::vector<std::string> args = message.Args();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (message.IsTranslatedArgument(i)) {
            args[i] = FromQt(Translated(context, std::string_view(args[i])));
        }
    }
    return ToQt(FillArguments(FromQt(pattern), args));
}

}  // namespace zorva
