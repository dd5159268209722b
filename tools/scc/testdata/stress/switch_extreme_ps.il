il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_literal l0, 17, 29, 41, 53
ftoi r6.x, v0.x
mov r1.x, l0.x
switch r6.x
case -1
mov r1.x, l0.y
break
case 0
mov r1.x, l0.z
break
case 2147483647
mov r1.x, l0.w
break
default
iadd r1.x, r6.x, l0.x
break
endswitch
itof r2, r1.xxxx
mul o0, r2, v0
end
