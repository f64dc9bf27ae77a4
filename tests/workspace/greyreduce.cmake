# Grey pages reduced by area sampling, against Qt's smooth scaling.
kolba_add_test(NAME test_grey_reduce LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_grey_reduce.cpp
  LIBS kolba_imaging)
