// IL opcode numbers by instruction name, at compile time: the shared opcode
// table's rows, plus the declarations and forms that its printers handle on
// their own and so have no row. A misspelt name fails the build.
#pragma once

#include <cstdint>

#include "analysis/il/il_opcode_table.h"

namespace orv::il {

namespace detail {

struct ExtraOpcode {
  const char* name;
  uint32_t opcode;
};

// Opcodes printed by dedicated printers and therefore absent from the shared table.
inline constexpr ExtraOpcode kExtraOpcodes[] = {
    {"comment", 15},
    {"dcldef", 21},
    {"dclpi", 22},
    {"dclpin", 23},
    {"dclpt", 25},
    {"dclv", 26},
    {"dclvout", 27},
    {"def", 28},
    {"defb", 29},
    {"kill", 55},
    {"lod", 59},
    {"reflect", 82},
    {"dcl_indexed_temp_array", 119},
    {"dcl_input_primitive", 120},
    {"dcl_literal", 121},
    {"dcl_max_output_vertex_count", 122},
    {"dcl_output_topology", 124},
    {"dcl_output", 125},
    {"dcl_input", 126},
    {"fence", 218},
    {"dcl_uav", 221},
    {"dcl_raw_uav", 222},
    {"dcl_struct_uav", 223},
    {"dcl_num_icp", 302},
    {"dcl_num_ocp", 303},
    {"dcl_ts_domain", 309},
    {"dcl_ts_partition", 310},
    {"dcl_ts_output_primitive", 311},
    {"dcl_max_tessfactor", 312},
    {"dcl_function_body", 313},
    {"dcl_function_table", 314},
    {"dcl_interface_ptr", 315},
    {"fcall", 316},
    {"dcl_max_thread_per_group", 352},
    {"dcl_gds", 354},
    {"dcl_persistent_array", 202},
    {"dcl_shared_temp", 209},
    {"dcl_num_thread_per_group", 212},
    {"dcl_total_num_thread_group", 213},
    {"dcl_lds_sharing_mode", 215},
    {"dcl_arena_uav", 230},
    {"prefix", 353},
    {"dcl_typed_uav", 423},
    {"dcl_typeless_uav", 424},
    {"dcl_gws_thread_count", 468},
    {"dcl_semaphore", 469},
    {"init_semaphore", 470},
    {"semaphore_signal", 471},
    {"op_semaphore_wait", 472},
    // Numbers the vocabulary leaves unnamed.
    {"opcode74", 74},
    {"opcode80", 80},
};

constexpr bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace detail

// The opcode number (low 16 bits) of an IL instruction name; meant for
// constant evaluation, where an unknown name stops the build.
constexpr uint32_t IlOpcodeByName(const char* name) {
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable)
    if (detail::SameName(row.name, name)) return row.opcode & 0xFFFF;
  for (const detail::ExtraOpcode& extra : detail::kExtraOpcodes)
    if (detail::SameName(extra.name, name)) return extra.opcode;
  throw "unknown IL opcode name";
}

}  // namespace orv::il
