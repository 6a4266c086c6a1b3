vantora_test(linux_loop_wake_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxLoopWakeTests.cpp
  LINKS vantora_platform_linux_window SDL2::SDL2 LABELS threaded TIMEOUT 60)
