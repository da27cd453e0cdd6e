# The systemd unit, pointed at this build's program, as systemd itself reads it: any warning
# (an unknown or misspelt setting is only a warning to systemd) fails the check.
# cmake -DUNIT_IN=... -DBINDIR=... -DOUT=... -P UnitCheck.cmake
find_program(ANALYZE systemd-analyze REQUIRED)
set(QUELLOT_INSTALL_BINDIR "${BINDIR}")
configure_file("${UNIT_IN}" "${OUT}/quellot-proxy.service" @ONLY)
execute_process(COMMAND "${ANALYZE}" verify "${OUT}/quellot-proxy.service"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (${rc}):\n${out}${err}")
endif()
