# The check builds optimise the shipped code as asked, and the tests and their fakes not at all:
# their optimisation proves nothing about the program, and at -O2 they took a third of the first
# stage's build.
if(VANTORA_CHECK_BUILD)
  add_compile_options(-O0)
endif()

# A test folder's CMakeLists.txt includes this: every *.cmake fragment beside it declares
# its own suites, so suites of different areas never edit one shared file.
file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
list(SORT fragments)
foreach(fragment IN LISTS fragments)
  include(${fragment})
endforeach()
