# The plain Dear ImGui window bench/frame-cost.sh measures the program's frames against.
add_executable(imgui_table_baseline ${CMAKE_CURRENT_LIST_DIR}/ImGuiTableBaseline.cpp)
target_link_libraries(imgui_table_baseline PRIVATE vantora_imgui)
vantora_warnings(imgui_table_baseline)
