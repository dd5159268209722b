#version 120
struct Light { sampler2D shadow; vec4 colour; vec4 direction; };
uniform Light lights[4];
uniform int count;
varying vec3 n;
void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < count; ++i) sum += lights[i].colour * max(0.0, n.x * lights[i].direction.x);
  gl_FragColor = sum * texture2D(lights[0].shadow, n.xy);
}
