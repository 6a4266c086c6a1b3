vantora_test(linux_window_display_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxWindowDisplayTests.cpp
  LINKS vantora_platform_linux_window vantora_app vantora_ui vantora_embedded_images vantora_imgui PkgConfig::X11
  LABELS display TIMEOUT 60)

# Guards tests/tsan.supp: it runs its check only in the ThreadSanitizer build.
vantora_test(x11_callback_mutex_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/X11CallbackMutexTests.cpp
  LINKS PkgConfig::X11 LABELS display threaded TIMEOUT 60)
target_compile_definitions(x11_callback_mutex_tests PRIVATE
  VANTORA_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/tsan.supp")
