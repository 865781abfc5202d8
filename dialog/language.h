#pragma once

#include <QStringList>
#include <optional>

// The language of the operator's texts: Chinese, as ever, or English on request.
namespace OperatorLanguage {
enum class Language { Chinese, English };

// What the program was asked for: "--lang en" (or "--lang=en") among the arguments, else the
// environment variable KERFLINE_LANG; Chinese unless one of them names English. A name that
// is neither gives Chinese and a warning.
Language requested(const QStringList& arguments);
// The same, but nothing when neither the option nor the variable names a language.
std::optional<Language> asked(const QStringList& arguments);
// Installs the texts of the language on the application, in place of the other's.
void set(Language language);
Language current();
} // namespace OperatorLanguage
