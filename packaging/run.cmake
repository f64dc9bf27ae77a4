# What `make run` builds: the program (with the modules and the scanner layer it depends
# on), its English language file and the options program; not the tests.
add_custom_target(kolba_runnable)
foreach(t kolba kolba_lang kolbaoption)
  if(TARGET ${t})
    add_dependencies(kolba_runnable ${t})
  endif()
endforeach()
