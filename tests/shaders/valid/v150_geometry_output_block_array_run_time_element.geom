#version 150
// An array of output blocks whose element is chosen at run time, beside
// writes with constant indexes; every element is read back into a plain
// output, so the element not chosen keeps what it was given.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
out Frame { vec4 tint; vec2 spin; float weight; } frames[2];
out vec4 shade;
void main() {
  for (int i = 0; i < 3; ++i) {
    vec4 p = gl_in[i].gl_Position;
    int k = p.x > 0.0 ? 1 : 0;
    frames[0].tint = p.yxzw;
    frames[1].tint = p * 0.25;
    frames[0].weight = 1.0;
    frames[1].weight = 2.0;
    frames[k].tint.y = p.w + 2.0;
    frames[k].spin = p.zx;
    frames[k].weight = frames[k].weight * 4.0 + frames[1 - k].weight;
    shade = frames[0].tint + frames[1].tint * frames[1].weight + vec4(frames[k].spin, frames[0].weight, 1.0);
    gl_Position = p;
    EmitVertex();
  }
  EndPrimitive();
}
