#version 130
// A comparing sample is one float wherever a constructor takes it.
uniform sampler2DShadow depthMap;
in vec3 coord;
in vec4 tint;
out vec4 colour;
void main() {
    mat3 m = mat3(textureLod(depthMap, coord, 0.0));
    mat2 n = mat2(texture(depthMap, coord));
    vec4 v = vec4(tint.x, textureProj(depthMap, vec4(coord, 1.0)), 0.5, 2.0);
    colour = vec4(m[0].x + m[1].x, n[0].y + n[1].y, m[2].z, 1.0) + v;
}
