// expect: error(#337) It is an error for the maximum number of vertices
#version 150
layout(triangles) in;
layout(points, max_vertices = 0) out;
void main() {}
