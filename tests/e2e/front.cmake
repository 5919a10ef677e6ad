# End-to-end tests of the front library engfront: a host's view, with engfront loaded at run time from a
# temporary folder, alone (emulation engines) or beside fixture engine libraries.
if(TARGET engfront AND FRONT_FIXTURES)
  kit_test(front_e2e
    ${CMAKE_CURRENT_LIST_DIR}/front_emulation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/front_libraries_test.cpp
    DEPS kit_framework kit_platform
    DEPENDS engfront ${FRONT_FIXTURES})
endif()

# The example host, as README runs it first: a verified signature and a restored buffer.
if(TARGET host AND TARGET engfront)
  add_test(NAME front_example_host
           COMMAND host --engine "Emulation/2.0" --param 1=Yes --param 4=nodeqx_2 --param 6=kq7hub)
  set_tests_properties(front_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "signature verified, signer \"nodeqx_2\"[\r\n]+encrypt: 0 .*buffer restored"
    TIMEOUT 120)
endif()
