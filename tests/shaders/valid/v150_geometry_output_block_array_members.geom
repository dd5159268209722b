#version 150
// An array of output blocks whose elements are written member by member with
// constant indexes: partly, more than once and a matrix member by columns.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
out Frame { vec4 tint; mat3 basis; float weight; } frames[3];
out vec4 shade;
void main() {
  for (int i = 0; i < 3; ++i) {
    vec4 p = gl_in[i].gl_Position;
    frames[2].tint = p * 0.5;
    frames[0].basis = mat3(p.x);
    frames[0].basis[2] = p.zyx;
    frames[1].weight = p.w;
    frames[2].tint.y = frames[1].weight + 1.0;
    shade = frames[2].tint + vec4(frames[0].basis[1], 0.0);
    gl_Position = p;
    EmitVertex();
  }
  EndPrimitive();
}
