il_vs_2_0
dcl_input_generic v0
dcl_output_generic o0
mdef(1)_out(1)_in(1)
mov r0, r1
mend
mcall(1) (r0), (r1)
ifc_relop(eq) r0, r1
cmp_relop(ge)_cmpval(0.5) r0, r1, r2, r3
endif
end
