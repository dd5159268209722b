il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_indexed_temp_array x0[8]
ftoi r0, v0
mov x0[r0.x+1], v0.yxzw
add r1, x0[r0.x+2], v0
mov o0, r1
end
