# Page geometry, visual objects and the visual container.
# test_geometry needs no widgets: conversions, canvas, objects, scroll and drag rules.
kolba_add_test(NAME test_geometry LABEL unit SOURCES test_geometry.cpp LIBS kolba_imaging)
kolba_add_test(NAME test_container LABEL unit QAPP SOURCES test_container.cpp LIBS kolba_workspace Qt6::Test)
