// expect: error(#186) Array size must be a positive integer
#version 150
in vec4 v[];
layout(triangles) in;
layout(points, max_vertices = 1) out;
uniform int foo[v.length() == 3 ? -1 : 1];
void main() { gl_Position = v[0]; EmitVertex(); }
