il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_cb cb0[40]
dcl_literal l0, 3, 5, 7, 11
iadd r1, cb0[0], l0
iadd r2, r1, cb0[1]
iadd r3, r2, cb0[2]
iadd r4, r3, cb0[3]
iadd r5, r4, cb0[4]
iadd r6, r5, cb0[5]
iadd r7, r6, cb0[6]
iadd r8, r7, cb0[7]
iadd r9, r8, cb0[8]
iadd r10, r9, cb0[9]
iadd r11, r10, cb0[10]
iadd r12, r11, cb0[11]
iadd r13, r12, cb0[12]
iadd r14, r13, cb0[13]
iadd r15, r14, cb0[14]
iadd r16, r15, cb0[15]
iadd r17, r16, cb0[16]
iadd r18, r17, cb0[17]
iadd r19, r18, cb0[18]
iadd r20, r19, cb0[19]
iadd r21, r20, cb0[20]
iadd r22, r21, cb0[21]
iadd r23, r22, cb0[22]
iadd r24, r23, cb0[23]
iadd r25, r24, cb0[24]
iadd r26, r25, cb0[25]
iadd r27, r26, cb0[26]
iadd r28, r27, cb0[27]
iadd r29, r28, cb0[28]
iadd r30, r29, cb0[29]
iadd r31, r30, cb0[30]
iadd r32, r31, cb0[31]
iadd r33, r32, cb0[32]
iadd r34, r33, cb0[33]
iadd r35, r34, cb0[34]
iadd r36, r35, cb0[35]
iadd r37, r36, cb0[36]
iadd r38, r37, cb0[37]
iadd r39, r38, cb0[38]
iadd r40, r39, cb0[39]
mov r200, r40
ixor r200, r200, r39
ixor r200, r200, r38
ixor r200, r200, r37
ixor r200, r200, r36
ixor r200, r200, r35
ixor r200, r200, r34
ixor r200, r200, r33
ixor r200, r200, r32
ixor r200, r200, r31
ixor r200, r200, r30
ixor r200, r200, r29
ixor r200, r200, r28
ixor r200, r200, r27
ixor r200, r200, r26
ixor r200, r200, r25
ixor r200, r200, r24
ixor r200, r200, r23
ixor r200, r200, r22
ixor r200, r200, r21
ixor r200, r200, r20
ixor r200, r200, r19
ixor r200, r200, r18
ixor r200, r200, r17
ixor r200, r200, r16
ixor r200, r200, r15
ixor r200, r200, r14
ixor r200, r200, r13
ixor r200, r200, r12
ixor r200, r200, r11
ixor r200, r200, r10
ixor r200, r200, r9
ixor r200, r200, r8
ixor r200, r200, r7
ixor r200, r200, r6
ixor r200, r200, r5
ixor r200, r200, r4
ixor r200, r200, r3
ixor r200, r200, r2
ixor r200, r200, r1
itof r201, r200
mul o0, r201, v0
end
