il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_input_generic_interp(linear) v1
dcl_output_generic o0
dcl_indexed_temp_array x0[16]
dcl_literal l0, 15, 1, 0, 0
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
mov x0[5], r2
mad r2, r2, v0, v1
mov x0[6], r2
mad r2, r2, v0, v1
mov x0[7], r2
mad r2, r2, v0, v1
mov x0[8], r2
mad r2, r2, v0, v1
mov x0[9], r2
mad r2, r2, v0, v1
mov x0[10], r2
mad r2, r2, v0, v1
mov x0[11], r2
mad r2, r2, v0, v1
mov x0[12], r2
mad r2, r2, v0, v1
mov x0[13], r2
mad r2, r2, v0, v1
mov x0[14], r2
mad r2, r2, v0, v1
mov x0[15], r2
mad r2, r2, v0, v1
ftoi r0, v0
and r0, r0, l0.xxxx
mov x0[r0.y+0], v0
add r1, x0[r0.x+0], x0[r0.z+0]
mov o0, r1
end
