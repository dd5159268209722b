# The IL the exports print assembles with tamsel and prints back with ildis,
# which exits 0 on its endmain ending.
execute_process(COMMAND ${ANALYZE} --il --chip 32 ${SHADER} OUTPUT_FILE ${WORK}.il RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orvane-analyze exit ${rc}")
endif()
execute_process(COMMAND ${TAMSEL} ${WORK}.il -o ${WORK}.bin RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tamsel exit ${rc}: ${err}")
endif()
execute_process(COMMAND ${ILDIS} ${WORK}.bin OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "\nendmain\n$")
  message(FATAL_ERROR "ildis exit ${rc}: ${err}\n${out}")
endif()
