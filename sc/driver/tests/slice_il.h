// The first slice as IL text: a pixel shader with two interpolated inputs,
// one 2D sample, a few ALU operations and one colour output, and its vertex
// companion. Tests of several layers compile these same two programs.
#pragma once

namespace orv::sc::testing {

inline constexpr const char* kSlicePixelIl =
    "il_ps_2_0\n"
    "dcl_input_generic_interp(linear) v0\n"
    "dcl_input_generic_interp(linear) v1\n"
    "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_output_generic o0\n"
    "sample_resource(0)_sampler(0) r0, v0\n"
    "mul r1, r0, v1\n"
    "add r1, r1, v1\n"
    "mov o0, r1\n"
    "end\n";

inline constexpr const char* kSliceVertexIl =
    "il_vs_2_0\n"
    "dcl_cb cb0[4]\n"
    "dcl_input_generic v0\n"
    "dcl_input_generic v1\n"
    "dcl_output_position o0\n"
    "dcl_output_generic o1\n"
    "mul r0, cb0[0], v0.xxxx\n"
    "mad r0, cb0[1], v0.yyyy, r0\n"
    "mad r0, cb0[2], v0.zzzz, r0\n"
    "mad o0, cb0[3], v0.wwww, r0\n"
    "mov o1, v1\n"
    "end\n";

}  // namespace orv::sc::testing
