il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_input_generic_interp(linear) v1
dcl_output_generic o0
dcl_indexed_temp_array x0[5]
dcl_literal l0, 4, 1, 0, 0
mov r2, v1
mov x0[0], r2
mad r2, r2, v0, v1
mov x0[1], r2
mad r2, r2, v0, v1
mov x0[2], r2
mad r2, r2, v0, v1
mov x0[3], r2
mad r2, r2, v0, v1
mov x0[4], r2
mad r2, r2, v0, v1
ftoi r0, v0
and r0, r0, l0.xxxx
mov x0[r0.y+0], v0
add r1, x0[r0.x+0], x0[r0.z+0]
mov o0, r1
end
