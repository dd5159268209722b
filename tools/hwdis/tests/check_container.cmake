# hwdis on a container prints what it prints for the raw code the container
# holds behind its code header; a header past the section is refused.
execute_process(COMMAND ${WRITER} ${WORK}/raw.bin ${WORK}/container.bin 1600 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the test program failed")
endif()
execute_process(COMMAND ${HWDIS} ${WORK}/container.bin RESULT_VARIABLE rcContainer OUTPUT_VARIABLE fromContainer
  ERROR_VARIABLE errContainer)
execute_process(COMMAND ${HWDIS} --target Vexan --stage ps ${WORK}/raw.bin RESULT_VARIABLE rcRaw OUTPUT_VARIABLE fromRaw
  ERROR_VARIABLE errRaw)
if(NOT rcRaw EQUAL 0 OR NOT fromRaw MATCHES "END_OF_PROGRAM" OR NOT fromRaw MATCHES "MOV")
  message(FATAL_ERROR "raw code: status ${rcRaw}\n${fromRaw}${errRaw}")
endif()
if(NOT rcContainer EQUAL rcRaw OR NOT fromContainer STREQUAL fromRaw)
  message(FATAL_ERROR "container (status ${rcContainer}):\n${fromContainer}${errContainer}\nraw code (status ${rcRaw}):\n${fromRaw}")
endif()

execute_process(COMMAND ${WRITER} ${WORK}/raw.bin ${WORK}/bad.bin 1600 --bad-header RESULT_VARIABLE rc)
execute_process(COMMAND ${HWDIS} ${WORK}/bad.bin RESULT_VARIABLE rcBad OUTPUT_VARIABLE outBad ERROR_VARIABLE errBad)
if(NOT rcBad EQUAL 2 OR NOT errBad MATCHES "code header of [0-9]+ bytes runs past the code section" OR NOT outBad STREQUAL "")
  message(FATAL_ERROR "bad header: status ${rcBad}\n${outBad}${errBad}")
endif()
