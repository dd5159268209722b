# glslfe --dump of one statement that adds 20,000 terms: accepted, the deep
# lines carry their depth instead of blanks, and the text stays linear in the
# tree (under a hundred bytes per node; indenting by depth would need 400 MB).
set(terms 20000)
string(REPEAT "y + " ${terms} sum)
file(WRITE ${WORK}/deep.frag "uniform float y;\nvoid main() {\n  float x = ${sum}y;\n  gl_FragColor = vec4(x);\n}\n")
execute_process(COMMAND ${TOOL} --dump ${WORK}/deep.frag OUTPUT_FILE ${WORK}/deep.dump RESULT_VARIABLE rc)
file(SIZE ${WORK}/deep.dump size)
file(STRINGS ${WORK}/deep.dump deepest REGEX "^0:3: \\[${terms}\\] 'y' ")
if(NOT rc EQUAL 0 OR size GREATER 4000000 OR NOT deepest)
  message(FATAL_ERROR "exit ${rc}, ${size} bytes of dump, deepest line: '${deepest}'")
endif()
