#version 150
// A nameless input block beside a named one.
in Light { vec4 color; float power; } light;
in Extra { vec2 uv; };
out vec4 fragColor;
void main() {
  fragColor = light.color * light.power + vec4(uv, 0.0, 1.0);
}
