#version 150
// The array shadow sampler is met first, so the translation numbers it 0;
// the link gives it the last resource number, 31, after the 31 others.
uniform sampler2D s[31];
uniform sampler2DArrayShadow shadowMap;
in vec4 position;
void main() {
  gl_Position = position + texture(s[30], vec2(0.5)) + vec4(texture(shadowMap, vec4(0.5, 0.5, 1.0, 0.25)));
}
