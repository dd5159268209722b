il_gs_2_0
dcl_input_primitive_triangle
dcl_output_topology_triangle_strip
dcl_max_output_vertex_count(3)
dcl_input_position v0
dcl_output_position o0
dcl_literal l0, 1, 0, 3, 0
mov r3.x, l0.y
whileloop
ilt r4.x, r3.x, l0.z
break_logicalz r4.x
add o0, v[r3.x+0][0], v[1][0]
emit
iadd r3.x, r3.x, l0.x
endloop
cut
end
