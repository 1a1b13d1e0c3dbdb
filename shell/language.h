#pragma once

#include <optional>

#include "shell/texts.h"

namespace tavimo::shell {

class MainWindow;

// The settings key of the language chosen in the window's menu ("zh" or "en").
inline constexpr const char* kLanguageKey = "language";

// The language the window starts in: `from_environment` (TAVIMO_LANG) when
// given, else the one last chosen in the menu, else Chinese whatever the
// system's locale.
Language ChosenLanguage(std::optional<Language> from_environment);

// Keeps `language` as the one chosen in the menu.
void SaveLanguage(Language language);

// The "语言 / Language" menu of `window`: checks the entry of the language
// shown, and keeps the one picked. Picking the other language asks, in that
// language, whether to restart now; yes closes the window as the user
// closing it would (which may ask about unsaved positions) and, once it has
// closed, RestartRequested says so. A close refused or put off restarts nothing.
void ConnectLanguageMenu(MainWindow& window);

// Whether the window closed to restart in another language.
bool RestartRequested();
// Forgets a request to restart.
void ClearRestartRequest();

// Starts this program again, detached, with the arguments it was started
// with; without TAVIMO_LANG, so that the language chosen in the menu is the
// new one's. Needs the QCoreApplication. False when it could not be started.
bool StartAgain();

}  // namespace tavimo::shell
