# The keyring calls the forms ask for, on the shell's keyring worker, against a store that can hold them.
vantora_test(shell_keyring_call_tests SOURCES KeyringWorkerTests.cpp KeyringCallTests.cpp
  LINKS vantora_shell vantora_imgui_harness LABELS threaded)
