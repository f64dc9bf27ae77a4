# The feed reader and version comparison; the version check and first-run report
# against a real HTTP server on loopback.
if(TARGET kolba_netfeed)
  kolba_add_test(NAME test_feed LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_feed.cpp
    LIBS kolba_netfeed)
endif()
if(TARGET kolba_net)
  kolba_add_test(NAME test_network LABEL integration QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_network.cpp
            ${CMAKE_CURRENT_LIST_DIR}/LoopbackHttpServer.cpp ${CMAKE_CURRENT_LIST_DIR}/LoopbackHttpServer.h
    LIBS kolba_net)
endif()
