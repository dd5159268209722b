/*
 * Builds, during compilation, one array indexed by opcode number that holds what printing an
 * opcode needs. Build starts from default rows, copies fields from the shared opcode table, adds
 * the indentation steps and lays the extra names on top. IlOpcodeNames hands the finished constant
 * out by reference, so a lookup needs no setup call and no locking.
 */
#include "analysis/il/il_opcode_names.h"

#include "analysis/il/il_opcode_table.h"

namespace orv::il {
namespace {

struct NamedOpcode {
  uint32_t opcode;
  const char* name;
};

// Opcodes without an opcode-table row; they have printers of their own.
constexpr NamedOpcode kExtraNames[] = {
    {15, ";"},
    {21, "dcldef"},
    {22, "dclpi"},
    {23, "dclpin"},
    {24, "dclpp"},
    {25, "dclpt"},
    {26, "dclv"},
    {27, "dclvout"},
    {28, "def"},
    {29, "defb"},
    {55, "kill"},
    {59, "lod"},
    {66, "memexport"},
    {67, "memimport"},
    {82, "reflect"},
    {93, "texld"},
    {94, "texldb"},
    {95, "texldd"},
    {96, "texldms"},
    {97, "texweight"},
    {119, "dcl_indexed_temp_array"},
    {120, "dcl_input_primitive"},
    {121, "dcl_literal"},
    {122, "dcl_max_output_vertex_count"},
    {123, "dcl_odepth"},
    {124, "dcl_output_topology"},
    {125, "dcl_output"},
    {126, "dcl_input"},
    {127, "dcl_vprim"},
    {190, "scatter"},
    {202, "dcl_persistent_array"},
    {209, "dcl_shared_temp"},
    {210, "init_shared_registers"},
    {211, "init_shared_registers"},
    {212, "dcl_num_thread_per_group"},
    {213, "dcl_total_num_thread_group"},
    {215, "dcl_lds_sharing_mode"},
    {216, "lds_read_vec"},
    {217, "lds_write_vec"},
    {218, "fence"},
    {221, "dcl_uav"},
    {222, "dcl_raw_uav"},
    {223, "dcl_struct_uav"},
    {230, "dcl_arena_uav"},
    {262, "dcl_lds"},
    {263, "dcl_struct_lds"},
    {302, "dcl_num_icp"},
    {303, "dcl_num_ocp"},
    {309, "dcl_ts_domain"},
    {310, "dcl_ts_partition"},
    {311, "dcl_ts_output_primitive"},
    {312, "dcl_max_tessfactor"},
    {313, "dcl_function_body"},
    {314, "dcl_function_table"},
    {315, "dcl_interface_ptr"},
    {316, "fcall"},
    {352, "dcl_max_thread_per_group"},
    {354, "dcl_gds"},
    {423, "dcl_typed_uav"},
    {424, "dcl_typeless_uav"},
    {468, "dcl_gws_thread_count"},
    {469, "dcl_semaphore"},
    {470, "init_semaphore"},
    {471, "semaphore_signal"},
    {472, "op_semaphore_wait"},
};

// Block structure: close a level before printing, open one after.
constexpr uint32_t kCloseBefore[] = {39, 50, 41, 42, 83, 110, 308};
// 39 and 50 are in both lists, so such a line steps out one level, prints, and steps back in for
// the block that follows.
constexpr uint32_t kOpenAfter[] = {39, 50, 52, 53, 62, 111, 112, 113};

constexpr std::array<IlOpcodeNameRow, kIlOpcodeNameRows> Build() {
  std::array<IlOpcodeNameRow, kIlOpcodeNameRows> rows{};
  for (const IlOpcodeRow& row : kIlOpcodeTable) {
    // Rows whose opcode column carries form or control bits are skipped.
    if (row.opcode < 1 || row.opcode >= kIlOpcodeNameRows) continue;
    // Rows are stored by opcode, so a later table row with the same number replaces these three
    // fields.
    rows[row.opcode].name = row.name;
    rows[row.opcode].syntaxClass = row.syntaxClass;
    rows[row.opcode].allowedMask = row.allowedMask;
  }
  for (uint32_t op : kCloseBefore) rows[op].depthBefore = -1;
  for (uint32_t op : kOpenAfter) rows[op].depthAfter = 1;
  // Runs last so that these names win over a table name. Only the name changes: an opcode without
  // a table row keeps syntax class -1 and mask 0.
  for (const NamedOpcode& extra : kExtraNames) rows[extra.opcode].name = extra.name;
  return rows;
}

// Constant evaluation also checks the three lists above: an opcode of 554 or more would index
// outside the array and stop the build.
constexpr std::array<IlOpcodeNameRow, kIlOpcodeNameRows> kNames = Build();

}  // namespace

const std::array<IlOpcodeNameRow, kIlOpcodeNameRows>& IlOpcodeNames() { return kNames; }

}  // namespace orv::il
