vantora_test(shell_loop_tests SOURCES ShellLoopTests.cpp UiCommandsMergeTests.cpp
  LINKS vantora_shell vantora_imgui_harness)
