il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_input_generic_interp(linear) v1
dcl_output_generic o0
mov r1, v0
call 1
call 2
mov o0, r1
endmain
func 1
add r1, r1, v1
call 2
ret
endfunc
func 2
mul r1, r1, v1
ret
endfunc
end
