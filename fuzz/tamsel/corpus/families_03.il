il_cs_2_0
gds_load_id(0) r0, r1
uav_add_ext_id(1) r0, r1, r2
uav_read_add_id(2) r0, r1, r2
uav_read_cmp_xchg_ext_id(1) r0, r1, r2, r3, r4
uav_cmp_ext_id(1) r0, r1, r2, r3
uav_arena_load_id(1) r0, r1
uav_byte_load_id(1) r0, r1
uav_raw_store_id(1) r0, r1, r2
uav_struct_load_id(1) r0, r1
srv_raw_load_id(1) r0, r1
append_buf_alloc_id(0) r0
sample_c_resource(0)_sampler(0) r0, r1, r2
sample_g_resource(0)_sampler(0) r0, r1, r2, r3
fetch4_resource(0)_sampler(0)_compselect(y) r0, r1
sample_resource(0)_sampler(0)_coordtype(unnormalized) r0, r1
sample_resource(0)_sampler(0)_aoffimmi(1, 2, 0) r0, r1
sample_l_resource(0)_sampler(0) r0, r1, r2
bufinfo_resource(0) r0
sampleinfo_resource(0) r0
load_resource(0)_aoffimmi(1,1,0) r0, r1
dcl_literal l1, 0x3f800000, 0x40000000, 0x40400000, 0x40800000
dcl_cb cb1[16]
dcl_input_position v0
dcl_input_interp(linear) v1
dcl_output_position o0
dcl_resource_id(1)_type(2darray)_fmtx(sint)_fmty(sint)_fmtz(sint)_fmtw(sint)
dcl_num_thread_per_group 8, 8, 1
dcl_lds_size_per_thread 4
dcl_struct_lds_id(1) 16, 64
dcl_arena_uav_id(8)
end
