# IR instruction set-up of the fetch family, value lists, register
# information words and removal bookkeeping.
orv_add_test(sc_core_ir_setup_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/fetch_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ir_value_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/cb_load_operand_test.cpp
  LIBS sc_core)
