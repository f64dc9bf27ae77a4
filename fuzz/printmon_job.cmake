# The print monitor's job start on arbitrary options files, document names and data.
if(TARGET kolbaport_obj)
  kolba_add_fuzzer(NAME fuzz_printmon_job SOURCES fuzz_printmon_job.cpp LIBS kolbaport_obj)
endif()
