# The keyring calls the forms ask for, on the shell's keyring worker, against a store that can hold them.
vantora_test(shell_keyring_call_tests SOURCES KeyringWorkerTests.cpp KeyringCallTests.cpp
  LINKS vantora_shell vantora_imgui_harness LABELS threaded)
# The start's removal of obsolete authorization data, as the program builds it, on a private bus.
vantora_test(shell_obsolete_authorization_tests SOURCES ObsoleteAuthorizationStartTests.cpp
  LINKS vantora_shell vantora_fake_secret_service LABELS keyring threaded TIMEOUT 120)
