il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_literal l3, 0x3FC00000, 0x40200000, 0xC0400000, 0x3E800000
mul r0, v0, c2
add o0, r0, l3.wzyx
end
