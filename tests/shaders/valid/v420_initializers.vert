#version 420
// Brace initialisers for arrays, structures and matrices.
struct Material {
    vec3 albedo;
    float roughness;
};

const float weights[] = {0.25, 0.5, 0.25};
layout(location = 0) in vec3 position;
out vec3 tint;

void main()
{
    Material m = {vec3(1.0, 0.5, 0.25), 0.5};
    mat2 rotation = {{0.0, 1.0}, {-1.0, 0.0}};
    vec2 p = rotation * position.xy;
    tint = m.albedo * (weights[0] + weights[1] + weights[2]) * m.roughness;
    gl_Position = vec4(p, position.z, 1.0);
}
