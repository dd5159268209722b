il_vs_2_0
dcl_input_generic v0
dcl_input_generic v1
dcl_output_position o0
dcl_output_generic o1
dmov r0.xy, v0.xy
dmov r0.zw, v1.xy
dmov r2.xy, r0.zw
dmov r2.zw, r0.xy
mov o0, v0
mov o1, r2
end
