# Set-up of the fetch, sample and export instructions.
target_sources(sc_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/opcodes/fetch_setup.cpp)
