/*
 * Swaps the application's translators and default locale when a language is chosen, and remembers
 * the choice in one process-wide record. Each install first removes what the previous one left, so
 * translators do not pile up.
 */
#include "app/ui/Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <memory>

#include "app/ui/QtTranslations.h"

namespace zorva {

namespace {

struct Installed {
    std::unique_ptr<QTranslator> program;
    QTranslator* qt = nullptr;  // owned by the application
    UiLanguage language = UiLanguage::Japanese;
};

Installed& Current() {
    static Installed installed;
    return installed;
}

void Remove(std::unique_ptr<QTranslator>& translator) {
    if (translator != nullptr) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
}

// For the translator parented to the application: deleting it also detaches it from its parent,
// and the null pointer makes a second call harmless.
void Remove(QTranslator*& translator) {
    if (translator != nullptr) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
}

std::unique_ptr<QTranslator> Load(const QString& file) {
    auto translator = std::make_unique<QTranslator>();
    // On failure the unique_ptr frees the translator, and the caller sees null.
    if (!translator->load(file) || !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    return translator;
}

}  // namespace

bool InstallTranslations(UiLanguage language) {
    Installed& installed = Current();
    Remove(installed.program);
    Remove(installed.qt);
    // Recorded before loading, so InstalledLanguage reports the requested language even when this
    // function returns false.
    installed.language = language;
    if (language == UiLanguage::English) {
        // Qt's own texts are English already.
        installed.program = Load(QString::fromLatin1(kEnglishTranslation));
        const QLocale system = QLocale::system();
        // A Japanese or C system locale becomes en_US, so that dates and numbers match the English
        // texts; another one, such as en_GB or de_DE, is kept.
        QLocale::setDefault(system.language() == QLocale::Japanese ||
                                    system.language() == QLocale::C
                                ? QLocale(QLocale::English, QLocale::UnitedStates)
                                : system);
        return installed.program != nullptr;
    }
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    installed.qt = InstallQtTranslations();
    return installed.qt != nullptr;
}

UiLanguage InstalledLanguage() {
    return Current().language;
}

}  // namespace zorva
