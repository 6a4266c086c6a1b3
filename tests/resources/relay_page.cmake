# The Schwab relay page's script, run in Node.js against a minimal window and document.
find_program(VANTORA_NODE NAMES nodejs node)
if(VANTORA_NODE)
  add_test(NAME relay_page_tests
    COMMAND ${VANTORA_NODE} ${CMAKE_CURRENT_LIST_DIR}/RelayPageTests.js ${PROJECT_SOURCE_DIR}/resources/schwab-relay.html)
else()
  message(WARNING "The relay page suite is left out: run scripts/install-deps.sh to install nodejs.")
endif()
