#version 330 core
// Writes a small G-buffer to three targets.
layout(location = 0) out vec4 albedoOut;
layout(location = 1) out vec4 normalOut;
layout(location = 2) out float depthOut;

in vec3 worldNormal;
in vec2 uv;
uniform sampler2D albedoMap;
uniform sampler2DShadow shadowMap;
uniform vec3 shadowCoord;

void main()
{
    float lit = texture(shadowMap, shadowCoord);
    albedoOut = texture(albedoMap, uv) * mix(0.3, 1.0, lit);
    normalOut = vec4(normalize(worldNormal) * 0.5 + 0.5, 1.0);
    depthOut = gl_FragCoord.z;
}
