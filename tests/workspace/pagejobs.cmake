# The page workers: their number by memory, and pages run again after running out of memory.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_page_jobs.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_page_jobs LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_page_jobs.cpp
    LIBS kolba_workspace)
endif()
