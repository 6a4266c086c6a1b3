# A Secret Service on a private session bus that prompts or ends as a test scripts it.
add_library(vantora_fake_secret_service STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeSecretService.cpp)
target_include_directories(vantora_fake_secret_service PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantora_fake_secret_service PUBLIC PkgConfig::LIBSECRET Threads::Threads)
vantora_warnings(vantora_fake_secret_service)
