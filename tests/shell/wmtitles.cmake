# Window titles under a real window manager (Xvfb and openbox; skipped without them).
kolba_add_test(NAME test_wm_titles LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wm_titles.cpp
  LIBS kolba_shell)
