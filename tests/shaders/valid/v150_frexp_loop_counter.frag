#version 150
#extension GL_ARB_gpu_shader5 : enable
// frexp writes the loop counter through its out argument: the loop runs
// three rounds as written, never four unrolled ones.
in vec4 p;
out vec4 colour;
void main() {
  float x = 0.0, y = 0.0;
  for (int k = 0; k < 4; k++) {
    x += 1.0;
    y += float(k);
    frexp(abs(p.x) + float(k + 1), k);
  }
  colour = vec4(x, y, 0.0, 0.0);
}
