# Runs COMMAND (a list); passes when it exits with STATUS, prints nothing on
# standard output and its error text is exactly EXPECT_ERROR.
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL STATUS OR NOT out STREQUAL "" OR NOT err STREQUAL "${EXPECT_ERROR}\n")
  message(FATAL_ERROR "exit ${rc} (expected ${STATUS})\nstdout: ${out}\nstderr: ${err}")
endif()
