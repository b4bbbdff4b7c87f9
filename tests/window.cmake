# The window model, translation, start-up, window shell, texts and console.
dl_test(window_model_tests
  SOURCES ui/ComponentsTest.cpp language/LanguageTest.cpp app/TextsTest.cpp
  LIBS dl_app dl_language dl_ui dl_platform)
