# Rewrite-rule statistics and the rewrite budget.
target_sources(sc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/simplify/rule_stats.cpp)
