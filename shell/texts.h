#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavimo::shell {

// The context every text of the window is translated in. Texts are marked
// where they are written with QT_TRANSLATE_NOOP("tavimo", "…"), or
// QT_TRANSLATE_N_NOOP("tavimo", "… %n …") for counted ones, and looked up
// with Tr or TrText; the marked (Chinese) text is shown when no translation
// is installed.
inline constexpr const char* kTextContext = "tavimo";

// The languages the window can be shown in.
enum class Language { kChinese, kEnglish };

// The text `source` (UTF-8, marked as above) in the window's language:
// `source` itself when no translation is installed or it has none.
QString Tr(const char* source);
// Likewise for a counted text: every "%n" in it becomes `n`, and the
// language's singular or plural is chosen by `n`.
QString Tr(const char* source, std::size_t n);
// Tr as UTF-8, for the texts built as std::string.
std::string TrText(const char* source);
std::string TrText(const char* source, std::size_t n);

// `pattern` with each "%1" to "%9" in it replaced by the value of that
// number (values[0] for "%1"), byte for byte, in one pass: a value's own
// "%2" stays as it is. A number without a value stays as written.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The language the window's texts are shown in: "zh" or "en". Safe on any
// thread; "zh" until UseLanguage chose another.
std::string_view CurrentLanguage();

// "zh" for kChinese, "en" for kEnglish.
std::string_view LanguageCode(Language language);
// The language named by `code` ("zh" or "en", as LanguageCode gives them);
// nullopt for any other text.
std::optional<Language> LanguageOfCode(std::string_view code);

// Makes `language` the window's: installs its translation in the
// application (Chinese needs none, and removes one installed before) and
// records it for CurrentLanguage. Needs a QCoreApplication and the shell's
// resources (LoadResources). Texts already shown stay as they are: call it
// before the window is built. False when the translation could not be
// loaded; the texts then stay Chinese and CurrentLanguage says "zh".
bool UseLanguage(Language language);

}  // namespace tavimo::shell
