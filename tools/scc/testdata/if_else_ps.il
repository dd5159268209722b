il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
mov r0, v0
if_logicalnz r0.x
add r0, r0, v0
else
mul r0, r0, v0
endif
mov o0, r0
end
