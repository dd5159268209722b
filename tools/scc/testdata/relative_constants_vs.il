il_vs_2_0
dcl_input_generic v0
dcl_input_generic v1
dcl_output_position o0
dcl_output_generic o1
mova a0.xy, v1.xy
dp4 r0.x, v0, c[a0.x+4]
dp4 r0.y, v0, c[a0.x+5]
dp4 r0.z, v0, c[a0.y+6]
dp4 r0.w, v0, c[a0.y+7]
mov o0, r0
mad o1, c[a0.y+1], c2, v1
end
