/*
 * Turns an extension index into its GL name by direct lookup in a compile-time table, with an
 * empty view for an index outside it.
 */
#include "glsl/parse/extensions.h"

namespace orv::glsl {

namespace {

// Position carries the meaning: row k names the extension held in bit k of the masks, so row 27
// must stay in step with kExtGpuShader5 and ExtensionBit(27). Inserting or reordering rows would
// shift every later name. An extra row fails to compile, but a missing one only leaves an empty
// name at the end, as does a lost comma, which joins two neighbouring literals.
constexpr std::array<std::string_view, kExtensionCount> kExtensionNames = {
    "GL_ARB_draw_buffers",             // 0
    "GL_ARB_texture_rectangle",        // 1
    "GL_ZEV_vertex_fetch",             // 2
    "GL_ZEV_vertex_fetch_x",           // 3
    "GL_ZEV_texture_renderbuffer",     // 4
    "GL_ARB_texture_multisample",      // 5
    "GL_EXT_gpu_shader4",              // 6
    "GL_EXT_texture_array",            // 7
    "GL_ARB_texture_gather",           // 8
    "GL_EXT_geometry_shader4",         // 9
    "GL_ARB_geometry_shader4",         // 10
    "GL_ARB_draw_instanced",           // 11
    "GL_EXT_draw_instanced",           // 12
    "GL_ZEV_shader_texture4",          // 13
    "GL_ARB_explicit_attrib_location", // 14
    "GL_ARB_fragment_coord_conventions",  // 15
    "GL_ARB_texture_cube_map_array",   // 16
    "GL_ARB_shader_texture_lod",       // 17
    "GL_EXT_bindable_uniform",         // 18
    "GL_ARB_uniform_buffer_object",    // 19
    "GL_EXT_shader_image_load_store",  // 20
    "GL_EXT_texture_buffer_object",    // 21
    "GL_ARB_texture_query_lod",        // 22
    "GL_ARB_texture_buffer_object",    // 23
    "GL_ARB_tessellation_shader",      // 24
    "GL_ARB_sample_shading",           // 25
    "GL_ARB_shader_subroutine",        // 26
    "GL_ARB_gpu_shader5",              // 27
    "GL_ARB_shader_stencil_export",    // 28
    "GL_ARB_gpu_shader_fp64",          // 29
    "GL_ARB_shader_atomic_counters",   // 30
    "GL_ARB_separate_shader_objects",  // 31
    "GL_ARB_shader_bit_encoding",      // 32
    "GL_ZEV_shader_buffer",            // 33
    "GL_ARB_viewport_array",           // 34
    "GL_ARB_shading_language_420pack", // 35
    "GL_ARB_conservative_depth",       // 36
    "GL_ARB_texture_query_levels",     // 37
    "GL_ARB_shading_language_packing", // 38
    "GL_ARB_shader_image_load_store",  // 39
    "GL_ARB_shader_precision",         // 40
    "GL_ARB_compute_shader",           // 41
    "GL_ZEV_shader_media_ops",         // 42
    "GL_ZEV_shader_trinary_minmax",    // 43
    "GL_ARB_arrays_of_arrays",         // 44
    "GL_ARB_explicit_uniform_location",  // 45
};

}  // namespace

std::string_view ExtensionName(int index) {
  // The range is tested while the index is still signed; after the cast, -1 would be a huge
  // position.
  if (index < 0 || index >= kExtensionCount) return {};
  // The view points at a string literal, so it stays valid for the whole run and needs no copy.
  return kExtensionNames[static_cast<size_t>(index)];
}

}  // namespace orv::glsl
