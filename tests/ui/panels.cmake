vantora_test(views_panels_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpeechPanelTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceProfileTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsModalTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProviderFormTests.cpp
  LINKS vantora_imgui_harness)
# Its own program: the wiping allocator must be in place before the first Dear ImGui context.
vantora_test(views_secret_hygiene_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecretHygieneTests.cpp
  LINKS vantora_imgui_harness)
