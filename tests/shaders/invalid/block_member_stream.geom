// expect: error(#322) The stream ID definition contradicts.
#version 400
layout(triangles) in;
layout(points, max_vertices = 1) out;
layout(stream = 1) out Data {
  layout(stream = 2) vec4 value;
};
void main() { EmitStreamVertex(1); }
