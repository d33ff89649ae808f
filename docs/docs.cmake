# The protocol reference's consistency check, in the native builds: every
# message the host can send is listed in docs/protocol.md, and every message
# listed there exists in the host's code. The second test checks the source
# scanner itself on built-in cases (messages split over lines, comments,
# character literals, constants that are never sent).
# Native test builds only; included by the top CMakeLists.txt.
find_program(OSTREL_PYTHON python3 REQUIRED)
add_test(NAME protocol_reference
         COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/docs/check_protocol.py --root ${CMAKE_SOURCE_DIR})
add_test(NAME protocol_reference_scanner
         COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/docs/check_protocol.py --self-test)
