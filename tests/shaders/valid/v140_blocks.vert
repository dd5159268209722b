#version 140
// Camera and object data from uniform blocks.
in vec3 position;
in vec3 normal;
out vec3 viewNormal;

uniform Camera {
    mat4 view;
    mat4 projection;
} camera;

uniform Object {
    mat4 model;
    vec4 scaleBias;
};

void main()
{
    vec4 world = model * vec4(position * scaleBias.xyz + scaleBias.w, 1.0);
    viewNormal = mat3(camera.view) * mat3(model) * normal;
    gl_Position = camera.projection * camera.view * world;
}
