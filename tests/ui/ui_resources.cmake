vantora_test(ui_theme_palette_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThemePaletteTests.cpp LINKS vantora_ui)
vantora_test(ui_icon_atlas_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/IconAtlasTests.cpp
  LINKS vantora_ui vantora_embedded_images stb)
vantora_test(ui_blur_kernel_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlurKernelTests.cpp LINKS vantora_ui)
