vantora_test(keyboard_hook_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/HotkeyDecisionTests.cpp LINKS vantora_platform_linux_window)
vantora_test(keyboard_hook_display_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyboardHookDisplayTests.cpp
  LINKS vantora_platform_linux_window SDL2::SDL2 LABELS display threaded TIMEOUT 60)
vantora_test(linux_clipboard_display_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClipboardDisplayTests.cpp
  LINKS vantora_platform_linux_window SDL2::SDL2 LABELS display TIMEOUT 60)
