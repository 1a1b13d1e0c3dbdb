// The window's language: which one it starts in, the menu that chooses it,
// and the English window with no Chinese text left in it.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>
#include <functional>
#include <optional>

#include "shell/desktop.h"
#include "shell/language.h"
#include "shell/menus.h"
#include "shell/photo_list.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

// Han characters, CJK punctuation, and full-width forms.
bool IsChinese(QChar c) {
  // Works on single UTF-16 code units. The ranges are the Unicode CJK Unified Ideographs block,
  // the CJK Symbols and Punctuation block and the Halfwidth and Fullwidth Forms block. So '，'
  // (U+FF0C) and '。' (U+3002) count, while a character outside the BMP is seen as two surrogates
  // and is not matched.
  const char16_t u = c.unicode();
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
}

// True as soon as one code unit matches. An empty string gives false, so empty texts never count
// as Chinese.
bool HasChinese(const QString& text) { return std::any_of(text.begin(), text.end(), IsChinese); }

// The texts left in Chinese, each as "where: text".
class ChineseFinder {
 public:
  // Only texts holding Chinese are recorded, so widgets with empty text add nothing. `found` may
  // hold the same text twice when a widget is reached by more than one path; the tests only check
  // that the list is empty.
  void Check(const QString& where, const QString& text) {
    if (HasChinese(text)) found.append(where + QStringLiteral(": ") + text);
  }

  // `menu`'s title and every entry's text and tooltip, submenus included.
  // The language menu's title and its "中文" are meant to stay as they are.
  void CheckMenu(const QMenu* menu) {
    // The language menu is recognised by its object name alone. Inside it only the title and the
    // "中文" entry are skipped; every other entry and tooltip is still checked.
    const bool languages = menu->objectName() == QStringLiteral("languageMenu");
    if (!languages) Check(QStringLiteral("menu"), menu->title());
    for (const QAction* action : menu->actions()) {
      if (languages && action->text() == QStringLiteral("中文")) continue;
      // A submenu's own entry text is not checked here; its title is checked instead by the
      // recursive call, unless that submenu is itself the language menu.
      if (action->menu() != nullptr) {
        CheckMenu(action->menu());
        continue;
      }
      Check(QStringLiteral("entry"), action->text());
      Check(QStringLiteral("entry tooltip"), action->toolTip());
    }
  }

  // `root`, its menus and every widget in it, shown or not.
  void CheckWidgets(const QWidget* root) {
    // The root is checked first, then every descendant: findChildren searches recursively. Hidden
    // widgets and closed dialogs still parented to the root are therefore included.
    Check(QStringLiteral("title"), root->windowTitle());
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>()) widgets.append(child);
    for (const QWidget* widget : widgets) {
      // Joins the class name and the object name, for example "QLabel historyStatus", so each
      // reported text says which widget it came from.
      const QString name = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                           widget->objectName();
      Check(name + QStringLiteral(" tooltip"), widget->toolTip());
      // Menus that are children of the widget get checked even if they were never opened.
      if (const auto* menu = qobject_cast<const QMenu*>(widget)) CheckMenu(menu);
      if (const auto* label = qobject_cast<const QLabel*>(widget)) Check(name, label->text());
      // QAbstractButton covers push, tool, check and radio buttons alike, so one cast reaches them
      // all.
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) Check(name, button->text());
      if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        Check(name, line->text());
        Check(name + QStringLiteral(" placeholder"), line->placeholderText());
      }
      // Suffix and prefix are joined so that one check covers both.
      if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) Check(name, spin->suffix() + spin->prefix());
      // A message box's buttons are children too, so they are checked through the button cast
      // above.
      if (const auto* box = qobject_cast<const QMessageBox*>(widget)) {
        Check(name, box->text());
        Check(name + QStringLiteral(" more"), box->informativeText());
      }
      if (const auto* tree = qobject_cast<const QTreeWidget*>(widget)) {
        // Checks the header text of each column, since tree headers are not child widgets with
        // their own text.
        for (int column = 0; column < tree->columnCount(); ++column) {
          Check(name + QStringLiteral(" header"), tree->headerItem()->text(column));
        }
      }
    }
  }

  QStringList found;
};

// Calls `handle` with the next modal window once it shows (within five
// seconds); `handle` closes it.
class ModalAnswer {
 public:
  // Polls every 10 ms. A modal dialog's exec() runs a nested event loop, so the timer still fires
  // while the triggering call is blocked. That lets `handle_` close the window and the call
  // return.
  explicit ModalAnswer(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // Waits for the window to be visible as well as modal, so `handle_` sees it only once it is
      // on screen.
      if (modal == nullptr || !modal->isVisible()) return;
      // The timer stops before `handle_` runs, so only the first modal window is answered.
      // `answered` then stays at 1 even if `handle_` or a later step opens another.
      timer_.stop();
      ++answered;
      handle_(modal);
    });
    timer_.start();
  }
  // Read by the tests after the action returns; 1 means the expected window showed and was
  // handled.
  int answered = 0;

 private:
  std::function<void(QWidget*)> handle_;
  QTimer timer_;
};

// Clicks the button named `name` of a modal message box.
void Click(QWidget* modal, const char* name) {
  // Finds the button by object name, so the message box must name its buttons, for example
  // "restartLater". A failed ASSERT here returns only from Click, not from the test.
  auto* button = modal->findChild<QPushButton*>(QString::fromLatin1(name));
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

class LanguageTest : public ::testing::Test {
 protected:
  // Order matters: the desktop is destroyed first. Then the restart request and the saved settings
  // are cleared, and the process language is put back to Chinese, so no test sees another's
  // English or saved choice.
  void TearDown() override {
    desktop_.reset();
    ClearRestartRequest();
    QSettings().clear();
    UseLanguage(Language::kChinese);
  }

  // The environment's options are kept except for the language. Passing nullopt leaves the choice
  // to the saved setting or the default, as the first test below shows.
  void Start(std::optional<Language> language) {
    StartOptions options = StartOptionsFromEnvironment();
    options.language = language;
    desktop_ = std::make_unique<Desktop>(std::move(options));
    desktop_->Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop_->Window()));
  }

  // Runs `action`, which opens a modal window, and checks that window's
  // texts before closing it.
  void CheckModal(ChineseFinder& finder, const std::function<void()>& action) {
    // A dialog is rejected so that its exec() returns; a modal window that is not a QDialog is
    // closed instead.
    ModalAnswer answer([&finder](QWidget* modal) {
      finder.CheckWidgets(modal);
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    });
    // The modal window is answered from inside this call, so the count can be checked as soon as
    // it returns.
    action();
    EXPECT_EQ(answer.answered, 1);
  }

  std::unique_ptr<Desktop> desktop_;
};

TEST_F(LanguageTest, TheEnvironmentComesBeforeTheSettingWhichComesBeforeChinese) {
  // The cases trace the order. A language from the environment wins over the saved one. A saved
  // "en" or "zh" wins over the default. An unknown value such as "fr" falls back to Chinese, as
  // does no value at all.
  struct Case {
    std::optional<Language> environment;
    const char* saved;  // null: none
    Language expected;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, Language::kChinese},      {std::nullopt, "en", Language::kEnglish},
      {std::nullopt, "zh", Language::kChinese},         {std::nullopt, "fr", Language::kChinese},
      {Language::kEnglish, "zh", Language::kEnglish},   {Language::kChinese, "en", Language::kChinese},
      {Language::kEnglish, nullptr, Language::kEnglish},
  };
  for (const Case& test : cases) {
    QSettings settings;
    // Removed first so that no value from an earlier case or test leaks into this one.
    settings.remove(QLatin1StringView(kLanguageKey));
    if (test.saved != nullptr) settings.setValue(QLatin1StringView(kLanguageKey), QString::fromLatin1(test.saved));
    // Calls ChosenLanguage directly; no window is started for these cases.
    EXPECT_EQ(ChosenLanguage(test.environment), test.expected) << (test.saved ? test.saved : "none");
  }
}

TEST_F(LanguageTest, TheSavedLanguageIsTheWindowsWhenNothingElseIsSaid) {
  // Saved before Start so the desktop reads it while starting.
  QSettings().setValue(QLatin1StringView(kLanguageKey), QStringLiteral("en"));
  Start(std::nullopt);
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_EQ(desktop_->Window().EditMenu().settings->text(), QStringLiteral("Settings…"));
  EXPECT_TRUE(desktop_->Window().LanguageMenu().english->isChecked());
  EXPECT_FALSE(desktop_->Window().LanguageMenu().chinese->isChecked());
}

TEST_F(LanguageTest, ChineseStaysTheTextsAsWritten) {
  QSettings().setValue(QLatin1StringView(kLanguageKey), QStringLiteral("en"));
  // The environment's Chinese is expected to override the saved English.
  Start(Language::kChinese);
  EXPECT_EQ(CurrentLanguage(), "zh");
  EXPECT_EQ(desktop_->Window().EditMenu().settings->text(), QStringLiteral("设置…"));
  EXPECT_EQ(desktop_->Window().NoPositionButton()->text(), QStringLiteral("切换无坐标图片"));
  EXPECT_TRUE(desktop_->Window().LanguageMenu().chinese->isChecked());
  // The language menu is the last, and reads the same in both languages.
  const QList<QAction*> menus = desktop_->Window().menuBar()->actions();
  ASSERT_FALSE(menus.isEmpty());
  // The last menu's title holds both languages, which is why the language menu's title is exempt
  // in ChineseFinder.
  EXPECT_EQ(menus.back()->text(), QStringLiteral("语言 / Language"));
}

TEST_F(LanguageTest, CountedTextsTakeTheirNumberInBothLanguages) {
  struct Case {
    Language language;
    std::size_t count;
    const char* text;
  };
  // Resources are loaded once before switching; each UseLanguage must succeed before the text is
  // compared.
  LoadResources();
  for (const Case& test : {Case{Language::kChinese, 1, "已选择 1 张照片"}, Case{Language::kChinese, 12, "已选择 12 张照片"},
                           Case{Language::kEnglish, 1, "1 photo selected"},
                           Case{Language::kEnglish, 12, "12 photos selected"}}) {
    // The language changes inside the same process here, with no restart between cases.
    ASSERT_TRUE(UseLanguage(test.language));
    // 1 and 12 pick the English singular and plural forms, while the Chinese form only changes its
    // number.
    EXPECT_EQ(SelectedPhotosText(test.count), test.text);
  }
}

TEST_F(LanguageTest, PickingALanguageKeepsItAndAsksToRestartInIt) {
  Start(std::nullopt);
  MainWindow& window = desktop_->Window();
  QString question;
  {
    // Each ModalAnswer sits in its own block so its timer is destroyed before the next trigger,
    // and an old one never answers a later box.
    ModalAnswer later([&question](QWidget* modal) {
      question = qobject_cast<QMessageBox*>(modal)->text();
      Click(modal, "restartLater");
    });
    // The trigger runs synchronously; the question box shows and is answered inside it.
    window.LanguageMenu().english->trigger();
    EXPECT_EQ(later.answered, 1);
  }
  EXPECT_EQ(QSettings().value(QLatin1StringView(kLanguageKey)).toString(), QStringLiteral("en"));
  EXPECT_FALSE(HasChinese(question)) << question.toStdString();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(RestartRequested());
  // Choosing a language saves it, but the texts shown stay the same until a restart.
  EXPECT_EQ(CurrentLanguage(), "zh");  // until the restart

  // A close the window refuses (positions not saved, say) restarts nothing.
  window.SetCloseGuard([] { return false; });
  {
    // With the guard refusing, "restart now" leaves the window open and requests no restart.
    ModalAnswer now([](QWidget* modal) { Click(modal, "restartNow"); });
    window.LanguageMenu().english->trigger();
    EXPECT_EQ(now.answered, 1);
  }
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(RestartRequested());

  window.SetCloseGuard([] { return true; });
  {
    // With the guard accepting, the window closes and a restart is requested.
    ModalAnswer now([](QWidget* modal) { Click(modal, "restartNow"); });
    window.LanguageMenu().english->trigger();
    EXPECT_EQ(now.answered, 1);
  }
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(RestartRequested());

  // Back to the language shown: kept, and nothing asked.
  ClearRestartRequest();
  // No ModalAnswer is armed here, so the test relies on no question showing when the language
  // already shown is picked again.
  window.LanguageMenu().chinese->trigger();
  EXPECT_EQ(QSettings().value(QLatin1StringView(kLanguageKey)).toString(), QStringLiteral("zh"));
  EXPECT_FALSE(RestartRequested());
}

TEST_F(LanguageTest, TheEnglishWindowShowsNoChinese) {
  Start(Language::kEnglish);
  ASSERT_EQ(CurrentLanguage(), "en");
  MainWindow& window = desktop_->Window();
  ChineseFinder finder;

  // Every menu, opened in turn.
  for (QAction* entry : window.menuBar()->actions()) {
    QMenu* menu = entry->menu();
    ASSERT_NE(menu, nullptr);
    // Making the entry active opens its menu as a popup; the wait then confirms it is shown before
    // its texts are read.
    window.menuBar()->setActiveAction(entry);
    EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000)) << entry->text().toStdString();
    finder.CheckMenu(menu);
    // Hidden before the next entry so that only one popup is open at a time.
    menu->hide();
  }
  finder.CheckWidgets(&window);
  // The status bar's message is not a widget text, so it is checked on its own.
  finder.Check(QStringLiteral("status bar"), window.statusBar()->currentMessage());
  // The built-in map's page is asked for in English too.
  EXPECT_TRUE(window.Browser()->url().query().contains(QStringLiteral("lang=en")))
      << window.Browser()->url().toString().toStdString();

  // The dialogs that open without a folder or a track.
  CheckModal(finder, [&window] { window.EditMenu().settings->trigger(); });
  // Each action here must open exactly one modal window. It is checked and closed before the next
  // action runs.
  CheckModal(finder, [&window] { window.MapMenu().tile_settings->trigger(); });
  CheckModal(finder, [&window] { window.AboutAction()->trigger(); });
  CheckModal(finder, [&window] { window.CreditsAction()->trigger(); });
  CheckModal(finder, [&window] { window.SponsorAction()->trigger(); });
  // Without a track the panel is not shown: a message says to load one.
  CheckModal(finder, [&window] { window.FileMenu().geotag->trigger(); });
  // The history dialog is not handled through CheckModal. It is found as a child of the window by
  // object name.
  window.EditMenu().history->trigger();
  auto* history = window.findChild<QDialog*>(QStringLiteral("editHistory"));
  ASSERT_NE(history, nullptr);
  // The status label fills in later, so the test waits up to 5 s for its English text.
  EXPECT_TRUE(QTest::qWaitFor([history] {
    const auto* status = history->findChild<QLabel*>(QStringLiteral("historyStatus"));
    return status != nullptr && status->text() == QStringLiteral("No edits yet");
  }, 5000));
  // Every dialog made so far, the hidden geotag panel with them.
  const QList<QDialog*> dialogs = window.findChildren<QDialog*>();
  // The geotag panel exists as a hidden child dialog even though only a message was shown, which
  // is why every child dialog is checked.
  EXPECT_TRUE(std::any_of(dialogs.begin(), dialogs.end(),
                          [](const QDialog* d) { return d->objectName() == QStringLiteral("geotagPanel"); }));
  for (const QDialog* dialog : dialogs) finder.CheckWidgets(dialog);
  history->close();

  // With nothing open, Export only sets a status message; that message is checked and must not be
  // empty.
  window.ExportAction()->trigger();
  finder.Check(QStringLiteral("status bar"), window.statusBar()->currentMessage());
  EXPECT_FALSE(window.statusBar()->currentMessage().isEmpty());
  // All texts found are reported together, one per line, so a single run lists every one left in
  // Chinese.
  EXPECT_TRUE(finder.found.isEmpty()) << finder.found.join(QLatin1Char('\n')).toStdString();

  QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
  EXPECT_TRUE(window.grab().save(QStringLiteral(TAVIMO_ARTEFACTS_DIR "/main_window_english.png")));
}

}  // namespace
}  // namespace tavimo::shell
