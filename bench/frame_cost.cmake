# The plain Dear ImGui window bench/frame-cost.sh measures the program's frames against.
add_executable(imgui_table_baseline ${CMAKE_CURRENT_LIST_DIR}/ImGuiTableBaseline.cpp)
target_link_libraries(imgui_table_baseline PRIVATE vantora_ui vantora_platform_linux_window)
target_include_directories(imgui_table_baseline PRIVATE ${PROJECT_SOURCE_DIR}/tests)
vantora_warnings(imgui_table_baseline)
