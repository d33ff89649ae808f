# The protocol reference's consistency check, in the native builds: every
# message the host can send is listed in docs/protocol.md, every message
# listed there exists in the host's code, and the extension client's copies
# of the host's messages and codes (clients/extension/src/host_messages.ts)
# agree with the listing. The second test checks the source scanner on
# built-in cases and runs the checks on small built-in trees, consistent and
# with one fault each (a message only under cmd/, a listed message the host
# lacks, a quoted sentence that is no message, client copies that disagree).
# Native test builds only; included by the top CMakeLists.txt.
find_program(OSTREL_PYTHON python3 REQUIRED)
add_test(NAME protocol_reference
         COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/docs/check_protocol.py --root ${CMAKE_SOURCE_DIR})
add_test(NAME protocol_reference_scanner
         COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/docs/check_protocol.py --self-test)
