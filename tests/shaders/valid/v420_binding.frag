#version 420
// Explicit bindings and early fragment tests.
layout(early_fragment_tests) in;
layout(binding = 2) uniform sampler2D detail;
layout(std140, binding = 1) uniform Material {
    vec4 tint;
    float roughness;
} material;
in vec2 uv;
layout(location = 0) out vec4 color;

void main()
{
    vec4 d = texture(detail, uv * 8.0);
    color = vec4(d.rgb * material.tint.rgb, 1.0 - material.roughness);
}
