# A headless Dear ImGui context for the view tests.
add_library(vantora_imgui_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/ImGuiHarness.cpp)
target_include_directories(vantora_imgui_harness PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_imgui_harness PUBLIC vantora_ui vantora_platform_linux_window vantora_imgui)
vantora_warnings(vantora_imgui_harness)
