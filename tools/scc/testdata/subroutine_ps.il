il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
func 1
mov r1, v0
ret
endfunc
call 1
mov o0, v0
end
