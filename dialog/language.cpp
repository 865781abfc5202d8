#include "language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace OperatorLanguage {
namespace {
std::unique_ptr<QTranslator> g_installed;
std::unique_ptr<QTranslator> g_qt; // Qt's own texts (the file dialog's, say), when at hand
Language g_current = Language::Chinese;

Language named(const QString& name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("en") || n.startsWith(QLatin1String("en_")) || n == QLatin1String("english"))
        return Language::English;
    if (!n.isEmpty() && n != QLatin1String("zh") && !n.startsWith(QLatin1String("zh_")) &&
        n != QLatin1String("chinese"))
        qWarning("kerfline: no texts in \"%s\"; they stay Chinese (en for English).",
                 qPrintable(name));
    return Language::Chinese;
}

// Qt's own Chinese, where the system has it (Debian's qt6-translations-l10n) or the program
// carries it beside itself.
std::unique_ptr<QTranslator> qtChinese()
{
    auto t = std::make_unique<QTranslator>();
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/translations")})
        if (t->load(QStringLiteral("qtbase_zh_CN"), folder))
            return t;
    return nullptr;
}
} // namespace

std::optional<Language> asked(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--lang") && i + 1 < arguments.size())
            return named(arguments[i + 1]);
        if (arguments[i].startsWith(QLatin1String("--lang=")))
            return named(arguments[i].mid(7));
    }
    const QString variable = qEnvironmentVariable("KERFLINE_LANG");
    if (variable.isEmpty())
        return std::nullopt;
    return named(variable);
}

Language requested(const QStringList& arguments)
{
    return asked(arguments).value_or(Language::Chinese);
}

void set(Language language)
{
    if (g_installed && language == g_current)
        return;
    // The original Chinese texts and our own English texts are each the source of one half:
    // each language installs the translator for the other half. Qt's standard buttons are in
    // ours too, so they follow even where Qt's own translations are missing.
    const QString file = language == Language::English ? QStringLiteral(":/translations/kerfline_en.qm")
                                                       : QStringLiteral(":/translations/kerfline_zh.qm");
    auto next = std::make_unique<QTranslator>();
    if (!next->load(file)) {
        qWarning("kerfline: the texts for %s are missing from this build.", qPrintable(file));
        return;
    }
    if (g_qt)
        QCoreApplication::removeTranslator(g_qt.get());
    g_qt = language == Language::Chinese ? qtChinese() : nullptr;
    if (g_qt)
        QCoreApplication::installTranslator(g_qt.get());
    if (g_installed)
        QCoreApplication::removeTranslator(g_installed.get());
    QCoreApplication::installTranslator(next.get());
    g_installed = std::move(next);
    g_current = language;
    // Dates, sizes and file types that Qt writes itself (the file chooser's) follow too.
    QLocale::setDefault(language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                       : QLocale(QLocale::Chinese, QLocale::China));
}

Language current()
{
    return g_current;
}
} // namespace OperatorLanguage
