# Run by CTest when the Python module was not built: a skip, or a failure in CI.
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "lumivane: the Python module was not built: ${REASON}")
endif()
message("lumivane: skipped: the Python module was not built: ${REASON}")
