# The independent WebSocket peer of the net tests and of the WebSocket benchmark: Node's `ws`
# package, installed from the npm registry into the build tree (never into the sources) by the
# target `ws_peer`, beside a copy of tests/net/ws-peer/peer.js.
#   TESSEL_NODE          the node program, empty when node or npm is missing (the peer tests skip)
#   TESSEL_WS_PEER_DIR   the folder that holds peer.js and its node_modules
find_program(TESSEL_NODE_PROGRAM node)
find_program(TESSEL_NPM_PROGRAM npm)
set(TESSEL_WS_PEER_DIR ${PROJECT_BINARY_DIR}/ws-peer)
set(tessel_ws_peer_source ${PROJECT_SOURCE_DIR}/tests/net/ws-peer)

if(TESSEL_NODE_PROGRAM AND TESSEL_NPM_PROGRAM)
  set(TESSEL_NODE ${TESSEL_NODE_PROGRAM})
  file(MAKE_DIRECTORY ${TESSEL_WS_PEER_DIR})
  add_custom_command(
    OUTPUT ${TESSEL_WS_PEER_DIR}/installed.stamp
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tessel_ws_peer_source}/package.json
            ${TESSEL_WS_PEER_DIR}/package.json
    COMMAND ${TESSEL_NPM_PROGRAM} install --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${TESSEL_WS_PEER_DIR}/installed.stamp
    WORKING_DIRECTORY ${TESSEL_WS_PEER_DIR}
    DEPENDS ${tessel_ws_peer_source}/package.json
    COMMENT "Installing the WebSocket test peer (npm ws) into ${TESSEL_WS_PEER_DIR}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${TESSEL_WS_PEER_DIR}/peer.js
    COMMAND ${CMAKE_COMMAND} -E copy ${tessel_ws_peer_source}/peer.js ${TESSEL_WS_PEER_DIR}/peer.js
    DEPENDS ${tessel_ws_peer_source}/peer.js
    VERBATIM)
  add_custom_target(ws_peer ALL DEPENDS ${TESSEL_WS_PEER_DIR}/installed.stamp ${TESSEL_WS_PEER_DIR}/peer.js)
else()
  set(TESSEL_NODE "")
  message(STATUS "node or npm not found: the WebSocket peer tests will skip (and fail when CI is set), the benchmark will skip; scripts/install-deps installs both")
endif()

# Tells `target` where the peer is, and builds the peer before it.
function(tessel_use_ws_peer target)
  target_compile_definitions(${target} PRIVATE TESSEL_NODE="${TESSEL_NODE}"
                                               TESSEL_WS_PEER_DIR="${TESSEL_WS_PEER_DIR}")
  if(TARGET ws_peer)
    add_dependencies(${target} ws_peer)
  endif()
endfunction()
