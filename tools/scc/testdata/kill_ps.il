il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
discard_logicalnz v0.x
mov o0, v0
end
