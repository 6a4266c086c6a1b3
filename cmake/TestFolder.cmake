# A test folder's CMakeLists.txt includes this: every *.cmake fragment beside it declares
# its own suites, so suites of different areas never edit one shared file.
file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
list(SORT fragments)
foreach(fragment IN LISTS fragments)
  include(${fragment})
endforeach()
