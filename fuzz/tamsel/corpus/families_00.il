il_cs_2_0
mov r0.xy, r1.yx
mad_ieee r2, r0, r1, r3_abs
ubit_insert r0, r1, r2, r3, r4
iadd r4, r5, r6
cmp_relop(ge)_cmpval(0.5) r0, r1, r2, r3
ifc_relop(eq) r0, r1
ifnz r0
else
endif
whileloop
break_logicalz r0
endloop
call 1
callnz r0, 2
func 1
ret
endfunc
switch r0
case 1
default
endswitch
dcl_literal l0, 1, 2, 3, 4
dcl_cb cb0[4]
mov r0, cb0[2]
mov r0, r[a0.x+2]
mov_sat r0, r1
rcp_zeroop(infinity) r0, r1
dsx_fine r0, r1
mmul_matrix(4x3) r0, r1, r2
ffb_hi r0, r1
end
