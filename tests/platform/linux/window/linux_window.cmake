vantora_test(linux_window_display_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxWindowDisplayTests.cpp
  LINKS vantora_platform_linux_window vantora_app vantora_ui vantora_embedded_images vantora_imgui PkgConfig::X11
  LABELS display TIMEOUT 60)
