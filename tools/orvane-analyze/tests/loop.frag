#version 130
// A loop over a uniform bound with a continue, a while loop left by a break,
// and a switch: structured control flow through the whole product.
uniform int n;
uniform vec4 a;
varying vec4 v;
void main() {
  vec4 x = v;
  for (int i = 0; i < n; i++) { if (x.x > 1.0) continue; x = x * a + v; }
  while (x.y < 4.0) { if (x.z > 9.0) break; x += a; }
  switch (int(a.w)) { case 0: x.x = 1.0; break; default: x.z = 3.0; break; }
  gl_FragColor = x;
}
