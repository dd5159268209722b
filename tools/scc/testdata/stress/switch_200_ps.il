il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_literal l0, 3, 10, 17, 24
dcl_literal l1, 31, 38, 45, 52
dcl_literal l2, 59, 66, 73, 80
dcl_literal l3, 87, 94, 101, 108
dcl_literal l4, 115, 122, 129, 136
dcl_literal l5, 143, 150, 157, 164
dcl_literal l6, 171, 178, 185, 192
dcl_literal l7, 199, 206, 213, 220
dcl_literal l8, 227, 234, 241, 248
dcl_literal l9, 255, 262, 269, 276
dcl_literal l10, 283, 290, 297, 304
dcl_literal l11, 311, 318, 325, 332
dcl_literal l12, 339, 346, 353, 360
dcl_literal l13, 367, 374, 381, 388
dcl_literal l14, 395, 402, 409, 416
dcl_literal l15, 423, 430, 437, 444
dcl_literal l16, 451, 458, 465, 472
dcl_literal l17, 479, 486, 493, 500
dcl_literal l18, 507, 514, 521, 528
dcl_literal l19, 535, 542, 549, 556
dcl_literal l20, 563, 570, 577, 584
dcl_literal l21, 591, 598, 605, 612
dcl_literal l22, 619, 626, 633, 640
dcl_literal l23, 647, 654, 661, 668
dcl_literal l24, 675, 682, 689, 696
dcl_literal l25, 703, 710, 717, 724
dcl_literal l26, 731, 738, 745, 752
dcl_literal l27, 759, 766, 773, 780
dcl_literal l28, 787, 794, 801, 808
dcl_literal l29, 815, 822, 829, 836
dcl_literal l30, 843, 850, 857, 864
dcl_literal l31, 871, 878, 885, 892
dcl_literal l32, 899, 906, 913, 920
dcl_literal l33, 927, 934, 941, 948
dcl_literal l34, 955, 962, 969, 976
dcl_literal l35, 983, 990, 997, 1004
dcl_literal l36, 1011, 1018, 1025, 1032
dcl_literal l37, 1039, 1046, 1053, 1060
dcl_literal l38, 1067, 1074, 1081, 1088
dcl_literal l39, 1095, 1102, 1109, 1116
dcl_literal l40, 1123, 1130, 1137, 1144
dcl_literal l41, 1151, 1158, 1165, 1172
dcl_literal l42, 1179, 1186, 1193, 1200
dcl_literal l43, 1207, 1214, 1221, 1228
dcl_literal l44, 1235, 1242, 1249, 1256
dcl_literal l45, 1263, 1270, 1277, 1284
dcl_literal l46, 1291, 1298, 1305, 1312
dcl_literal l47, 1319, 1326, 1333, 1340
dcl_literal l48, 1347, 1354, 1361, 1368
dcl_literal l49, 1375, 1382, 1389, 1396
dcl_literal l50, 1403, 1410, 1417, 1424
ftoi r6.x, v0.x
mov r1.x, l0.x
switch r6.x
case 0
mov r1.x, l0.x
break
case 1
mov r1.x, l0.y
break
case 2
mov r1.x, l0.z
break
case 3
mov r1.x, l0.w
break
case 4
mov r1.x, l1.x
break
case 5
mov r1.x, l1.y
break
case 6
mov r1.x, l1.z
break
case 7
mov r1.x, l1.w
break
case 8
mov r1.x, l2.x
break
case 9
mov r1.x, l2.y
break
case 10
mov r1.x, l2.z
break
case 11
mov r1.x, l2.w
break
case 12
mov r1.x, l3.x
break
case 13
mov r1.x, l3.y
break
case 14
mov r1.x, l3.z
break
case 15
mov r1.x, l3.w
break
case 16
mov r1.x, l4.x
break
case 17
mov r1.x, l4.y
break
case 18
mov r1.x, l4.z
break
case 19
mov r1.x, l4.w
break
case 20
mov r1.x, l5.x
break
case 21
mov r1.x, l5.y
break
case 22
mov r1.x, l5.z
break
case 23
mov r1.x, l5.w
break
case 24
mov r1.x, l6.x
break
case 25
mov r1.x, l6.y
break
case 26
mov r1.x, l6.z
break
case 27
mov r1.x, l6.w
break
case 28
mov r1.x, l7.x
break
case 29
mov r1.x, l7.y
break
case 30
mov r1.x, l7.z
break
case 31
mov r1.x, l7.w
break
case 32
mov r1.x, l8.x
break
case 33
mov r1.x, l8.y
break
case 34
mov r1.x, l8.z
break
case 35
mov r1.x, l8.w
break
case 36
mov r1.x, l9.x
break
case 37
mov r1.x, l9.y
break
case 38
mov r1.x, l9.z
break
case 39
mov r1.x, l9.w
break
case 40
mov r1.x, l10.x
break
case 41
mov r1.x, l10.y
break
case 42
mov r1.x, l10.z
break
case 43
mov r1.x, l10.w
break
case 44
mov r1.x, l11.x
break
case 45
mov r1.x, l11.y
break
case 46
mov r1.x, l11.z
break
case 47
mov r1.x, l11.w
break
case 48
mov r1.x, l12.x
break
case 49
mov r1.x, l12.y
break
case 50
mov r1.x, l12.z
break
case 51
mov r1.x, l12.w
break
case 52
mov r1.x, l13.x
break
case 53
mov r1.x, l13.y
break
case 54
mov r1.x, l13.z
break
case 55
mov r1.x, l13.w
break
case 56
mov r1.x, l14.x
break
case 57
mov r1.x, l14.y
break
case 58
mov r1.x, l14.z
break
case 59
mov r1.x, l14.w
break
case 60
mov r1.x, l15.x
break
case 61
mov r1.x, l15.y
break
case 62
mov r1.x, l15.z
break
case 63
mov r1.x, l15.w
break
case 64
mov r1.x, l16.x
break
case 65
mov r1.x, l16.y
break
case 66
mov r1.x, l16.z
break
case 67
mov r1.x, l16.w
break
case 68
mov r1.x, l17.x
break
case 69
mov r1.x, l17.y
break
case 70
mov r1.x, l17.z
break
case 71
mov r1.x, l17.w
break
case 72
mov r1.x, l18.x
break
case 73
mov r1.x, l18.y
break
case 74
mov r1.x, l18.z
break
case 75
mov r1.x, l18.w
break
case 76
mov r1.x, l19.x
break
case 77
mov r1.x, l19.y
break
case 78
mov r1.x, l19.z
break
case 79
mov r1.x, l19.w
break
case 80
mov r1.x, l20.x
break
case 81
mov r1.x, l20.y
break
case 82
mov r1.x, l20.z
break
case 83
mov r1.x, l20.w
break
case 84
mov r1.x, l21.x
break
case 85
mov r1.x, l21.y
break
case 86
mov r1.x, l21.z
break
case 87
mov r1.x, l21.w
break
case 88
mov r1.x, l22.x
break
case 89
mov r1.x, l22.y
break
case 90
mov r1.x, l22.z
break
case 91
mov r1.x, l22.w
break
case 92
mov r1.x, l23.x
break
case 93
mov r1.x, l23.y
break
case 94
mov r1.x, l23.z
break
case 95
mov r1.x, l23.w
break
case 96
mov r1.x, l24.x
break
case 97
mov r1.x, l24.y
break
case 98
mov r1.x, l24.z
break
case 99
mov r1.x, l24.w
break
case 100
mov r1.x, l25.x
break
case 101
mov r1.x, l25.y
break
case 102
mov r1.x, l25.z
break
case 103
mov r1.x, l25.w
break
case 104
mov r1.x, l26.x
break
case 105
mov r1.x, l26.y
break
case 106
mov r1.x, l26.z
break
case 107
mov r1.x, l26.w
break
case 108
mov r1.x, l27.x
break
case 109
mov r1.x, l27.y
break
case 110
mov r1.x, l27.z
break
case 111
mov r1.x, l27.w
break
case 112
mov r1.x, l28.x
break
case 113
mov r1.x, l28.y
break
case 114
mov r1.x, l28.z
break
case 115
mov r1.x, l28.w
break
case 116
mov r1.x, l29.x
break
case 117
mov r1.x, l29.y
break
case 118
mov r1.x, l29.z
break
case 119
mov r1.x, l29.w
break
case 120
mov r1.x, l30.x
break
case 121
mov r1.x, l30.y
break
case 122
mov r1.x, l30.z
break
case 123
mov r1.x, l30.w
break
case 124
mov r1.x, l31.x
break
case 125
mov r1.x, l31.y
break
case 126
mov r1.x, l31.z
break
case 127
mov r1.x, l31.w
break
case 128
mov r1.x, l32.x
break
case 129
mov r1.x, l32.y
break
case 130
mov r1.x, l32.z
break
case 131
mov r1.x, l32.w
break
case 132
mov r1.x, l33.x
break
case 133
mov r1.x, l33.y
break
case 134
mov r1.x, l33.z
break
case 135
mov r1.x, l33.w
break
case 136
mov r1.x, l34.x
break
case 137
mov r1.x, l34.y
break
case 138
mov r1.x, l34.z
break
case 139
mov r1.x, l34.w
break
case 140
mov r1.x, l35.x
break
case 141
mov r1.x, l35.y
break
case 142
mov r1.x, l35.z
break
case 143
mov r1.x, l35.w
break
case 144
mov r1.x, l36.x
break
case 145
mov r1.x, l36.y
break
case 146
mov r1.x, l36.z
break
case 147
mov r1.x, l36.w
break
case 148
mov r1.x, l37.x
break
case 149
mov r1.x, l37.y
break
case 150
mov r1.x, l37.z
break
case 151
mov r1.x, l37.w
break
case 152
mov r1.x, l38.x
break
case 153
mov r1.x, l38.y
break
case 154
mov r1.x, l38.z
break
case 155
mov r1.x, l38.w
break
case 156
mov r1.x, l39.x
break
case 157
mov r1.x, l39.y
break
case 158
mov r1.x, l39.z
break
case 159
mov r1.x, l39.w
break
case 160
mov r1.x, l40.x
break
case 161
mov r1.x, l40.y
break
case 162
mov r1.x, l40.z
break
case 163
mov r1.x, l40.w
break
case 164
mov r1.x, l41.x
break
case 165
mov r1.x, l41.y
break
case 166
mov r1.x, l41.z
break
case 167
mov r1.x, l41.w
break
case 168
mov r1.x, l42.x
break
case 169
mov r1.x, l42.y
break
case 170
mov r1.x, l42.z
break
case 171
mov r1.x, l42.w
break
case 172
mov r1.x, l43.x
break
case 173
mov r1.x, l43.y
break
case 174
mov r1.x, l43.z
break
case 175
mov r1.x, l43.w
break
case 176
mov r1.x, l44.x
break
case 177
mov r1.x, l44.y
break
case 178
mov r1.x, l44.z
break
case 179
mov r1.x, l44.w
break
case 180
mov r1.x, l45.x
break
case 181
mov r1.x, l45.y
break
case 182
mov r1.x, l45.z
break
case 183
mov r1.x, l45.w
break
case 184
mov r1.x, l46.x
break
case 185
mov r1.x, l46.y
break
case 186
mov r1.x, l46.z
break
case 187
mov r1.x, l46.w
break
case 188
mov r1.x, l47.x
break
case 189
mov r1.x, l47.y
break
case 190
mov r1.x, l47.z
break
case 191
mov r1.x, l47.w
break
case 192
mov r1.x, l48.x
break
case 193
mov r1.x, l48.y
break
case 194
mov r1.x, l48.z
break
case 195
mov r1.x, l48.w
break
case 196
mov r1.x, l49.x
break
case 197
mov r1.x, l49.y
break
case 198
mov r1.x, l49.z
break
case 199
mov r1.x, l49.w
break
default
mov r1.x, l50.x
break
endswitch
itof r2, r1.xxxx
mul o0, r2, v0
end
