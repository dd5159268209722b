il_cs_2_0
sample_resource(0)_sampler(1) r0, r1
sample_l_resource(2)_sampler(3) r0, r1, r2
load_resource(0) r0, r1
resinfo_resource(1) r0, r1
lds_load_id(1) r0, r1
lds_store_id(1) r0, r1
uav_add_id(2) r0, r1
uav_load_id(3) r0, r1
uav_raw_load_id(3) r0, r1
uav_store_id(1) r0, r1
dcl_input_generic v0
dcl_output_generic o0
dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)
dcl_num_thread_per_group 64, 1, 1
dcl_global_flags refactoringallowed
nop
; a comment
hs_fork_phase 1
emit_stream 0
whileloop_unroll(4)
mov_x2 r0, r1
mov_rte r0, r1
mov_fall r0, r1
mov_d4_sat r0, r1
mov r0.x01_, r1
mov r0, r1.x01y
mov r0, r1_abs
mov r0, r1_bx2
mov r0, r1_invert
mov r0, r1_sign
end
