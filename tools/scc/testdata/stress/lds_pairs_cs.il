il_cs_2_0
dcl_num_thread_per_group 64, 1, 1
dcl_lds_id(1) 32768
dcl_raw_uav_id(0)
dcl_literal l0, 2, 1020, 1024, 4
ishl r0.x, vTidInGrp.x, l0.x
mov r1, vTidInGrp
lds_store_id(1) r0.x, r1.x
iadd r2.x, r0.x, l0.y
lds_store_id(1) r2.x, r1.y
iadd r3.x, r0.x, l0.z
lds_store_id(1) r3.x, r1.z
iadd r9.x, r0.x, l0.w
lds_store_id(1) r9.x, r1.x
lds_load_id(1) r4.x, r0.x
lds_load_id(1) r5.x, r2.x
lds_load_id(1) r6.x, r3.x
lds_load_id(1) r10.x, r9.x
iadd r7.x, r4.x, r5.x
iadd r7.x, r7.x, r6.x
iadd r7.x, r7.x, r10.x
ishl r8.x, vAbsTid.x, l0.x
uav_raw_store_id(0) mem.x, r8.x, r7.x
end
