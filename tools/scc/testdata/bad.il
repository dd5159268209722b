il_ps_2_0
not_an_opcode r0, r1
end
