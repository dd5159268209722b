il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_input_generic_interp(linear) v1
dcl_output_generic o0
dsx r0, v0
dsy r1, v0
add r2, r0, r1
lt r3.x, r2.x, v1.x
discard_logicalnz r3.x
dsx_fine r4, v1
mad o0, r2, r4, v0
end
