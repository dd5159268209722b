# Every shader under valid/ must be accepted. Every shader under invalid/
# must be rejected, and its first error line must contain the text its
# first line names after "// expect: ".
file(GLOB valid ${CORPUS}/valid/*)
file(GLOB invalid ${CORPUS}/invalid/*)
set(failures 0)

foreach(shader IN LISTS valid)
  execute_process(COMMAND ${TOOL} ${shader} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message("valid shader rejected: ${shader}\n${out}${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

foreach(shader IN LISTS invalid)
  file(STRINGS ${shader} head LIMIT_COUNT 1)
  string(REGEX REPLACE "^// expect: " "" expected "${head}")
  execute_process(COMMAND ${TOOL} ${shader} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "ERROR: [^\n]*" first "${out}")
  string(FIND "${first}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message("invalid shader not rejected as expected: ${shader}\n  expected: ${expected}\n  first: ${first}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

list(LENGTH valid nvalid)
list(LENGTH invalid ninvalid)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} corpus failures")
endif()
message("corpus: ${nvalid} valid accepted, ${ninvalid} invalid rejected")
