// GoogleTest entry for tests that need real windows: a QApplication on the
// main thread, made only when tests run (listing them needs no display).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // The scan and thumbnail caches go to a scratch folder, not the user's.
  char cache_home[] = "/tmp/tavimo-test-cache-XXXXXX";
  if (::mkdtemp(cache_home) != nullptr) ::setenv("XDG_CACHE_HOME", cache_home, 1);
  // So are the settings (the map chosen), and the built-in map's files come
  // from this build.
  char config_home[] = "/tmp/tavimo-test-config-XXXXXX";
  if (::mkdtemp(config_home) != nullptr) ::setenv("XDG_CONFIG_HOME", config_home, 1);
  // And the journal of positions written, with the originals it keeps.
  char data_home[] = "/tmp/tavimo-test-data-XXXXXX";
  if (::mkdtemp(data_home) != nullptr) ::setenv("XDG_DATA_HOME", data_home, 1);
  ::setenv("TAVIMO_WEB_DIR", TAVIMO_BUILD_WEB_DIR, 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
