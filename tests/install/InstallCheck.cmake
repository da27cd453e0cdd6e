# Installs the build into a fresh prefix and checks that every file lands where it belongs, and
# that the installed service unit names the installed program and passes systemd's own reading
# (any warning, such as an unknown or misspelt setting, fails the check).
# cmake -DBUILD_DIR=... -DPREFIX=... -DGUI=ON|OFF -P InstallCheck.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected bin/quellot-proxy lib/systemd/system/quellot-proxy.service
    share/man/man1/quellot-proxy.1.gz share/doc/quellot/copyright share/doc/quellot/changelog.gz)
if(GUI)
  list(APPEND expected bin/quellot share/applications/quellot.desktop
       share/icons/hicolor/scalable/apps/quellot.svg share/metainfo/org.quellot.quellot.metainfo.xml
       share/man/man1/quellot.1.gz)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
foreach(program quellot-proxy quellot)
  if(EXISTS "${PREFIX}/bin/${program}")
    execute_process(COMMAND test -x "${PREFIX}/bin/${program}" RESULT_VARIABLE notrunnable)
    if(notrunnable)
      message(FATAL_ERROR "not executable: bin/${program}")
    endif()
  endif()
endforeach()
if(GUI)
  file(READ "${PREFIX}/share/applications/quellot.desktop" entry)
  foreach(line "Exec=quellot" "Icon=quellot" "Type=Application")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "desktop entry lacks ${line}")
    endif()
  endforeach()
endif()

set(unit "${PREFIX}/lib/systemd/system/quellot-proxy.service")
file(STRINGS "${unit}" exec REGEX "^ExecStart=")
if(NOT exec MATCHES "^ExecStart=${PREFIX}/bin/quellot-proxy ")
  message(FATAL_ERROR "the installed unit starts '${exec}', not ${PREFIX}/bin/quellot-proxy")
endif()
find_program(ANALYZE systemd-analyze REQUIRED)
# The unit's Documentation= names the manual page, which systemd looks up where it was installed.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "MANPATH=${PREFIX}/share/man" "${ANALYZE}" verify "${unit}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed files are in place")
