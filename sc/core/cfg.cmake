# Blocks, CFG and registers: sources and tests added since the area was
# folded in.
target_sources(sc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cfg/block_range.cpp)

if(TARGET sc_core_cfg_test)
  target_sources(sc_core_cfg_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cfg/tests/block_assembly_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cfg/tests/block_range_test.cpp)
endif()
