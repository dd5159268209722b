il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_input_generic_interp(linear) v1
dcl_output_generic o0
dcl_literal l0, 0, 1, 2, 0
mov r0, v0
mov r20.x, l0.x
whileloop
ige r40.x, r20.x, l0.z
break_logicalnz r40.x
mov r21.x, l0.x
whileloop
ige r41.x, r21.x, l0.z
break_logicalnz r41.x
mov r22.x, l0.x
whileloop
ige r42.x, r22.x, l0.z
break_logicalnz r42.x
mov r23.x, l0.x
whileloop
ige r43.x, r23.x, l0.z
break_logicalnz r43.x
mov r24.x, l0.x
whileloop
ige r44.x, r24.x, l0.z
break_logicalnz r44.x
mov r25.x, l0.x
whileloop
ige r45.x, r25.x, l0.z
break_logicalnz r45.x
mov r26.x, l0.x
whileloop
ige r46.x, r26.x, l0.z
break_logicalnz r46.x
mov r27.x, l0.x
whileloop
ige r47.x, r27.x, l0.z
break_logicalnz r47.x
mov r28.x, l0.x
whileloop
ige r48.x, r28.x, l0.z
break_logicalnz r48.x
mov r29.x, l0.x
whileloop
ige r49.x, r29.x, l0.z
break_logicalnz r49.x
mov r30.x, l0.x
whileloop
ige r50.x, r30.x, l0.z
break_logicalnz r50.x
mov r31.x, l0.x
whileloop
ige r51.x, r31.x, l0.z
break_logicalnz r51.x
mad r0, r0, v1, v0
iadd r31.x, r31.x, l0.y
endloop
iadd r30.x, r30.x, l0.y
endloop
iadd r29.x, r29.x, l0.y
endloop
iadd r28.x, r28.x, l0.y
endloop
iadd r27.x, r27.x, l0.y
endloop
iadd r26.x, r26.x, l0.y
endloop
iadd r25.x, r25.x, l0.y
endloop
iadd r24.x, r24.x, l0.y
endloop
iadd r23.x, r23.x, l0.y
endloop
iadd r22.x, r22.x, l0.y
endloop
iadd r21.x, r21.x, l0.y
endloop
iadd r20.x, r20.x, l0.y
endloop
mov o0, r0
end
