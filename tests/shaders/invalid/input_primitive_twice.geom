// expect: error(#322) The lines definition contradicts.
#version 150
layout(triangles) in;
layout(lines) in;
layout(points, max_vertices = 1) out;
void main() {}
