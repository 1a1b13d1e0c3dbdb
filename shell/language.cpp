/*
 * Keeps the chosen interface language in QSettings and drives the language menu. A pick is saved
 * at once, and when it differs from the language shown, the user is asked in the picked language
 * whether to restart. A yes sets a file-level flag and closes the main window, and
 * RestartRequested then reports it. StartAgain relaunches the program with its arguments but
 * without TAVIMO_LANG, so the saved choice decides the new process's language.
 */
#include "shell/language.h"

#include <QAction>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>

#include "shell/main_window.h"

namespace tavimo::shell {
namespace {

// Set only between a yes to the restart question and the window closing; a refused close resets
// it.
bool restart_requested = false;

// The question before a restart, written in the language to restart in (not
// translated: the reader may not read the one shown now).
struct RestartQuestion {
  const char* title;
  const char* text;
  const char* informative;
  const char* restart;
  const char* later;
};

constexpr RestartQuestion kToChinese{"语言", "重启 Tavimo 以使用中文？", "窗口重启后显示中文。", "立即重启", "稍后"};
constexpr RestartQuestion kToEnglish{"Language", "Restart Tavimo in English?",
                                     "The window shows English once it has restarted.", "Restart now", "Later"};

void CheckLanguage(const LanguageMenuActions& menu, Language language) {
  (language == Language::kEnglish ? menu.english : menu.chinese)->setChecked(true);
}

// Asks whether to restart in `language` now; true for yes.
bool AskRestart(MainWindow& window, Language language) {
  const RestartQuestion& question = language == Language::kEnglish ? kToEnglish : kToChinese;
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(question.title), QString::fromUtf8(question.text),
                  QMessageBox::NoButton, &window);
  box.setObjectName(QStringLiteral("restartQuestion"));
  box.setInformativeText(QString::fromUtf8(question.informative));
  QPushButton* restart = box.addButton(QString::fromUtf8(question.restart), QMessageBox::AcceptRole);
  restart->setObjectName(QStringLiteral("restartNow"));
  QPushButton* later = box.addButton(QString::fromUtf8(question.later), QMessageBox::RejectRole);
  later->setObjectName(QStringLiteral("restartLater"));
  // Enter restarts; Escape or closing the box acts as the later button, so clickedButton is not
  // restart and the result is false.
  box.setDefaultButton(restart);
  box.setEscapeButton(later);
  box.exec();
  return box.clickedButton() == restart;
}

void OnLanguagePicked(MainWindow& window, Language picked) {
  // Saved even when no restart follows, so a later start uses it; picking the language already
  // shown only saves it.
  SaveLanguage(picked);
  if (LanguageCode(picked) == CurrentLanguage()) return;
  if (!AskRestart(window, picked)) return;
  // Set before closing: the application may end as soon as its window closes.
  restart_requested = true;
  // close() returns false when the window's close guard refuses, and the flag is dropped so
  // nothing restarts.
  if (!window.close()) restart_requested = false;
}

}  // namespace

Language ChosenLanguage(std::optional<Language> from_environment) {
  if (from_environment) return *from_environment;
  const QString saved = QSettings().value(QLatin1StringView(kLanguageKey)).toString();
  // An unset or unrecognised saved code falls back to Chinese.
  return LanguageOfCode(saved.toStdString()).value_or(Language::kChinese);
}

void SaveLanguage(Language language) {
  const std::string_view code = LanguageCode(language);
  QSettings().setValue(QLatin1StringView(kLanguageKey),
                       QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
}

void ConnectLanguageMenu(MainWindow& window) {
  const LanguageMenuActions& menu = window.LanguageMenu();
  // Any current code other than "en" checks the Chinese entry.
  CheckLanguage(menu, CurrentLanguage() == "en" ? Language::kEnglish : Language::kChinese);
  MainWindow* target = &window;
  QObject::connect(menu.chinese, &QAction::triggered, target, [target] { OnLanguagePicked(*target, Language::kChinese); });
  QObject::connect(menu.english, &QAction::triggered, target, [target] { OnLanguagePicked(*target, Language::kEnglish); });
}

bool RestartRequested() { return restart_requested; }

void ClearRestartRequest() { restart_requested = false; }

bool StartAgain() {
  QProcess process;
  process.setProgram(QCoreApplication::applicationFilePath());
  // mid(1) drops the program path, which arguments() puts first.
  process.setArguments(QCoreApplication::arguments().mid(1));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("TAVIMO_LANG"));
  process.setProcessEnvironment(environment);
  // The detached process keeps running after this one exits.
  return process.startDetached();
}

}  // namespace tavimo::shell
