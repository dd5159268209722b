# Blocks, CFG and registers: tests added since the area was folded in.
if(TARGET sc_core_cfg_test)
  target_sources(sc_core_cfg_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cfg/tests/block_assembly_test.cpp)
endif()
