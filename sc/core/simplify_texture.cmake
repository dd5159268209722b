# Texture, gradient and scratch rules and the fetch and export set-up.
target_sources(sc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/simplify/scratch_rules.cpp)

orv_add_test(sc_core_texture_rules_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/scratch_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simplify/tests/texture_rules_test.cpp
  LIBS sc_core)
