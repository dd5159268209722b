# Simplify bodies of the value-numbering classes and LDS write pairing.
target_sources(sc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/simplify/simplify_bodies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simplify/lds_pairing.cpp)

orv_add_test(sc_core_simplify_values_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/simplify_bodies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/lds_pairing_test.cpp
  LIBS sc_core)
