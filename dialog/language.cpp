#include "language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

namespace OperatorLanguage {
namespace {
std::unique_ptr<QTranslator> g_english;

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
} // namespace

Language requested(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--lang") && i + 1 < arguments.size())
            return named(arguments[i + 1]);
        if (arguments[i].startsWith(QLatin1String("--lang=")))
            return named(arguments[i].mid(7));
    }
    return named(qEnvironmentVariable("KERFLINE_LANG"));
}

void set(Language language)
{
    if (language == current())
        return;
    if (language == Language::Chinese) {
        QCoreApplication::removeTranslator(g_english.get());
        g_english.reset();
        return;
    }
    auto english = std::make_unique<QTranslator>();
    if (!english->load(QStringLiteral(":/translations/kerfline_en.qm"))) {
        qWarning("kerfline: the English texts are missing from this build.");
        return;
    }
    QCoreApplication::installTranslator(english.get());
    g_english = std::move(english);
}

Language current()
{
    return g_english ? Language::English : Language::Chinese;
}
} // namespace OperatorLanguage
