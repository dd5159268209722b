il_vs_2_0
dcl_cb cb0[4]
dcl_input_generic v0
dcl_input_generic v1
dcl_output_position o0
dcl_output_generic o1
mul r0, cb0[0], v0.xxxx
mad r0, cb0[1], v0.yyyy, r0
mad r0, cb0[2], v0.zzzz, r0
mad o0, cb0[3], v0.wwww, r0
mov o1, v1
end
