// The English translation file res/translations/zorva_en.ts: every text of the sources is
// in it and translated, the translations keep what the program relies on (arguments, menu
// mnemonics and accelerators), and the program carries the file as it is now.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>
#include <map>
#include <set>

#include "app/ui/Translations.h"

namespace {

struct Message {
    QString context;
    QString source;
    QString comment;  // tells apart equal sources of one context
    QString translation;
    QStringList plurals;  // the forms of a text with %n, singular first
    QString type;         // "unfinished", "vanished", "obsolete" or empty when done

    // Every form the translation gives.
    QStringList Forms() const { return plurals.isEmpty() ? QStringList{translation} : plurals; }
};

std::vector<Message> ReadTs(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return {};
    }
    std::vector<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
                messages.push_back(current);
            }
            continue;
        }
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            current = Message{context, {}, {}, {}, {}, {}};
        } else if (name == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (name == QLatin1String("comment")) {
            current.comment = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            current.type = xml.attributes().value(QLatin1String("type")).toString();
            // A plural text holds its forms in <numerusform> children.
            while (xml.readNext() != QXmlStreamReader::EndElement ||
                   xml.name() != QLatin1String("translation")) {
                if (xml.isCharacters()) {
                    current.translation += xml.text();
                } else if (xml.isStartElement() && xml.name() == QLatin1String("numerusform")) {
                    current.plurals << xml.readElementText();
                }
                if (xml.atEnd()) {
                    break;
                }
            }
            if (!current.plurals.isEmpty()) {
                current.translation.clear();
            }
        }
    }
    if (xml.hasError()) {
        *error = xml.errorString();
    }
    return messages;
}

QString Key(const Message& m) {
    return m.context + QStringLiteral(" | ") + m.source +
           (m.comment.isEmpty() ? QString() : QStringLiteral(" (") + m.comment + QLatin1Char(')'));
}

QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

std::multiset<QString> Arguments(const QString& text) {
    static const QRegularExpression argument(QStringLiteral("%[1-9]"));
    std::multiset<QString> found;
    for (auto it = argument.globalMatch(text); it.hasNext();) {
        found.insert(it.next().captured());
    }
    return found;
}

bool HasJapanese(const QString& text) {
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3000}-\\x{30FF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(japanese);
}

}  // namespace

class TranslationFileTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void everyEntryIsTranslated();
    void everyTextOfTheSourcesIsInTheFile();
    void translationsKeepArgumentsAndMenuMarks();
    void theProgramCarriesTheFile();

  private:
    std::vector<Message> messages_;
};

void TranslationFileTest::initTestCase() {
    QString error;
    messages_ = ReadTs(QStringLiteral(ZORVA_TS_FILE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!messages_.empty());
}

void TranslationFileTest::everyEntryIsTranslated() {
    QStringList faults;
    for (const Message& m : messages_) {
        if (!m.type.isEmpty()) {
            faults << m.type + QStringLiteral(": ") + Key(m);
            continue;
        }
        for (const QString& form : m.Forms()) {
            if (form.trimmed().isEmpty()) {
                faults << QStringLiteral("empty: ") + Key(m);
            } else if (HasJapanese(form)) {
                faults << QStringLiteral("not English: ") + Key(m) + QStringLiteral(" -> ") + form;
            }
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TranslationFileTest::everyTextOfTheSourcesIsInTheFile() {
    // lupdate over the program's sources, as the update_translations target runs it, into a
    // copy: a text that is new or gone in the sources changes the copy.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("zorva_en.ts"));
    QVERIFY(QFile::copy(QStringLiteral(ZORVA_TS_FILE), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QStringList arguments = ReadLines(QStringLiteral(ZORVA_LUPDATE_OPTIONS_FILE));
    QVERIFY(!arguments.isEmpty());
    arguments << QStringLiteral("@" ZORVA_TRANSLATED_SOURCES_FILE) << QStringLiteral("-ts") << copy;
    QProcess lupdate;
    lupdate.start(QStringLiteral(ZORVA_LUPDATE), arguments);
    QVERIFY(lupdate.waitForFinished(60000));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());

    QString error;
    const std::vector<Message> fresh = ReadTs(copy, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    std::set<QString> before;
    std::set<QString> after;
    for (const Message& m : messages_) {
        before.insert(Key(m));
    }
    QStringList faults;
    for (const Message& m : fresh) {
        after.insert(Key(m));
        if (before.count(Key(m)) == 0) {
            faults << QStringLiteral("not in the file: ") + Key(m);
        }
    }
    for (const QString& key : before) {
        if (after.count(key) == 0) {
            faults << QStringLiteral("no longer in the sources: ") + key;
        }
    }
    QVERIFY2(faults.isEmpty(),
             qPrintable(faults.join(QLatin1Char('\n')) +
                        QStringLiteral("\nRun `cmake --build build --target update_translations` "
                                       "and translate the new entries.")));
    QFile a(copy);
    QFile b(QStringLiteral(ZORVA_TS_FILE));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY2(a.readAll() == b.readAll(), "the file is not as update_translations writes it");
}

void TranslationFileTest::translationsKeepArgumentsAndMenuMarks() {
    QStringList faults;
    for (const Message& m : messages_) {
        for (const QString& form : m.Forms()) {
            if (Arguments(m.source) != Arguments(form) ||
                m.source.contains(QStringLiteral("%n")) != form.contains(QStringLiteral("%n"))) {
                faults << QStringLiteral("arguments differ: ") + Key(m) + QStringLiteral(" -> ") +
                              form;
            }
        }
        if (m.context != QLatin1String("MainMenu")) {
            continue;
        }
        // Keyboard habits carry over: the same mnemonic letter and accelerator.
        if (QKeySequence::mnemonic(m.source) != QKeySequence::mnemonic(m.translation)) {
            faults << QStringLiteral("mnemonic differs: ") + Key(m) + QStringLiteral(" -> ") +
                          m.translation;
        }
        if (m.source.section(QLatin1Char('\t'), 1) != m.translation.section(QLatin1Char('\t'), 1)) {
            faults << QStringLiteral("accelerator differs: ") + Key(m);
        }
        if (m.source.endsWith(QStringLiteral("...")) !=
            m.translation.endsWith(QStringLiteral("..."))) {
            faults << QStringLiteral("the dialog's dots differ: ") + Key(m);
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TranslationFileTest::theProgramCarriesTheFile() {
    QTranslator compiled;
    QVERIFY(compiled.load(QString::fromLatin1(zorva::kEnglishTranslation)));
    for (const Message& m : messages_) {
        const QByteArray context = m.context.toUtf8();
        const QByteArray source = m.source.toUtf8();
        const QByteArray comment = m.comment.toUtf8();
        const char* disambiguation = m.comment.isEmpty() ? nullptr : comment.constData();
        if (m.plurals.isEmpty()) {
            QCOMPARE(compiled.translate(context.constData(), source.constData(), disambiguation),
                     m.translation);
            continue;
        }
        // English: one, then everything else.
        QCOMPARE(compiled.translate(context.constData(), source.constData(), disambiguation, 1),
                 m.plurals.first());
        QCOMPARE(compiled.translate(context.constData(), source.constData(), disambiguation, 2),
                 m.plurals.last());
    }
}

QTEST_GUILESS_MAIN(TranslationFileTest)
#include "translation_file_test.moc"
