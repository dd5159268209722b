# Rewrite rules of the integer, shift, min/max, exponent and compare
# families that are not folded into CMakeLists.txt yet.
target_sources(sc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/simplify/shift_distribution.cpp)

orv_add_test(sc_core_simplify_rules_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/shift_distribution_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/exp_compare_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/integer_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/integer_equivalence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/select_equivalence_test.cpp
  LIBS sc_core)
