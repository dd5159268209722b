# Runs COMMAND (a list); passes when it exits 0, its output matches EXPECT
# and is at least MIN_LENGTH bytes long.
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit ${rc}\n${out}\n${err}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match ${EXPECT}:\n${out}")
endif()
string(LENGTH "${out}" length)
if(MIN_LENGTH AND length LESS MIN_LENGTH)
  message(FATAL_ERROR "output is ${length} bytes, expected at least ${MIN_LENGTH}")
endif()
