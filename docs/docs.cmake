# The message catalogue's tests, in the native builds. The host's codes and
# messages have one source, internal/nativehost/messages.json; the build
# makes the C++ constants from it (cmake/gen_messages.py, at configure time)
# and the client's build makes its copies (clients/extension/src/host_messages.ts,
# by clients/extension/scripts/host_messages.mjs).
#   protocol_reference          docs/protocol.md's catalogue and browser table
#                               agree with the catalogue, and the host's
#                               sources define or write in place no message
#                               of their own and use every one of it
#   protocol_reference_scanner  the checks and the generators on small
#                               built-in trees, consistent and with one fault
#                               each
#   host_messages_current       the committed host_messages.ts is what the
#                               catalogue gives (it is committed so that a
#                               copy of the client folder, as the release
#                               packs, builds without the catalogue)
# Native test builds only; included by the top CMakeLists.txt.
find_program(OSTREL_PYTHON python3 REQUIRED)
add_test(NAME protocol_reference
         COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/docs/check_protocol.py --root ${CMAKE_SOURCE_DIR})
add_test(NAME protocol_reference_scanner
         COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/docs/check_protocol.py --self-test)
find_program(OSTREL_NODE node REQUIRED)
add_test(NAME host_messages_current
         COMMAND ${OSTREL_NODE} ${CMAKE_SOURCE_DIR}/clients/extension/scripts/host_messages.mjs --check)
