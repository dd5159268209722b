// expect: error(#336) Input sizes are inconsistent.
#version 150
layout(triangles) in;
layout(points, max_vertices = 1) out;
in vec3 normal[4];
void main() { gl_Position = vec4(normal[0], 1.0); EmitVertex(); }
