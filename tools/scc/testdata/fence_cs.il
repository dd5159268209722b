il_cs_2_0
dcl_num_thread_per_group 256, 1, 1
dcl_lds_id(1) 4096
dcl_raw_uav_id(0)
dcl_literal l0, 2, 252, 4, 0
ishl r0.x, vTidInGrp.x, l0.x
lds_store_id(1) r0.x, vAbsTid.x
fence_threads_lds
iadd r1.x, r0.x, l0.z
iand r1.x, r1.x, l0.y
lds_load_id(1) r2.x, r1.x
ishl r3.x, vAbsTid.x, l0.x
uav_raw_store_id(0) mem.x, r3.x, r2.x
fence_memory
uav_raw_load_id(0) r4.x, r3.x
iadd r4.x, r4.x, r2.x
uav_raw_store_id(0) mem.x, r3.x, r4.x
end
