/*
 * Looks up the window's texts in one translation context through QCoreApplication, fills numbered
 * placeholders, and switches the window between Chinese and English. UseLanguage owns the single
 * QTranslator it installs, kept in a function-local static, and records the chosen language in an
 * atomic that CurrentLanguage reads from any thread. Tr and TrText use whatever translator is
 * installed at the moment they are called.
 */
#include "shell/texts.h"

#include <QTranslator>
#include <atomic>
#include <climits>
#include <memory>

namespace tavimo::shell {
namespace {

// Where the build puts the compiled English translation, in the shell's resources.
constexpr const char* kEnglishTranslation = ":/tavimo/i18n/tavimo_en.qm";

// Becomes kEnglish only after the English translation has loaded and been installed, so a failed
// switch is never recorded here.
std::atomic<Language> current_language{Language::kChinese};

// The translation installed in the application; null while the texts are Chinese.
std::unique_ptr<QTranslator>& InstalledTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

// Qt takes the count as an int: counts past INT_MAX are clamped to INT_MAX rather than wrapping,
// so 3000000000 becomes 2147483647.
int CountOf(std::size_t n) { return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace

QString Tr(const char* source) { return QCoreApplication::translate(kTextContext, source); }

QString Tr(const char* source, std::size_t n) {
  return QCoreApplication::translate(kTextContext, source, nullptr, CountOf(n));
}

std::string TrText(const char* source) { return Tr(source).toStdString(); }

std::string TrText(const char* source, std::size_t n) { return Tr(source, n).toStdString(); }

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only a '%' followed by a digit from 1 to 9 is a placeholder, so "%0", "%%" and a trailing
    // '%' are copied as they are; Fill("%1（%2）", {"a", "b"}) gives "a（b）", while a "%3" there
    // stays "%3".
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const auto number = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (number < values.size()) {
        text.append(values.begin()[number]);
        // Skips the digit as well, so the value is never rescanned for placeholders.
        ++i;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

std::string_view CurrentLanguage() { return LanguageCode(current_language.load()); }

std::string_view LanguageCode(Language language) { return language == Language::kEnglish ? "en" : "zh"; }

std::optional<Language> LanguageOfCode(std::string_view code) {
  if (code == "zh") return Language::kChinese;
  if (code == "en") return Language::kEnglish;
  return std::nullopt;
}

// The old translator is removed and the language reset to Chinese before anything is loaded, so a
// failed load leaves the window Chinese rather than half switched.
bool UseLanguage(Language language) {
  std::unique_ptr<QTranslator>& installed = InstalledTranslator();
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  current_language = Language::kChinese;
  if (language == Language::kChinese) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QString::fromLatin1(kEnglishTranslation)) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return false;
  }
  // The static takes ownership only once install succeeded; on failure the local translator is
  // destroyed on return, and nothing stays installed.
  installed = std::move(translator);
  current_language = language;
  return true;
}

}  // namespace tavimo::shell
