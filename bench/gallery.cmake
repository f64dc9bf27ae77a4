# The gallery filling with printed pages at start-up (peer-gallery.sh): the pages are
# written by the virtual printer's PNG writer.
if(TARGET kolbaport_obj AND TARGET Qt6::Gui AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/gallery_pages.cpp)
  add_executable(gallery_pages gallery_pages.cpp)
  target_link_libraries(gallery_pages PRIVATE kolbaport_obj Qt6::Gui kolba_build_options)
endif()
