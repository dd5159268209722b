il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_input_generic_interp(linear) v1
dcl_output_generic o0
dcl_literal l0, 0, 1, 3000, 0
mov r0, v0
mov r1.x, l0.x
whileloop
ige r2.x, r1.x, l0.z
break_logicalnz r2.x
mad r0, r0, v1, v0
iadd r1.x, r1.x, l0.y
endloop
mov o0, r0
end
