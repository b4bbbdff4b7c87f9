# The window model, translation, start-up, window shell, texts and console.
dl_test(window_model_tests
  SOURCES ui/ComponentsTest.cpp language/LanguageTest.cpp app/TextsTest.cpp
  LIBS dl_app dl_language dl_ui dl_platform)

dl_test(window_app_tests
  SOURCES app/StartupTest.cpp app/WindowTest.cpp
  LIBS dl_app dl_comport dl_language dl_ui dl_events dl_platform)
target_compile_definitions(window_app_tests PRIVATE DL_DATA_DIR="${CMAKE_SOURCE_DIR}/data")

dl_test(window_console_tests
  SOURCES console/ConsoleTest.cpp
  LIBS dl_console dl_app dl_comport dl_language dl_ui dl_events dl_platform)
target_compile_definitions(window_console_tests PRIVATE DL_DOWNLOAD_EXE="$<TARGET_FILE:download>")
add_dependencies(window_console_tests download)
