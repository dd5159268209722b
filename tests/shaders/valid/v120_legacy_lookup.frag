#version 120
// Legacy lookup names, with the bias forms only fragment shaders have.
uniform sampler1D ramp;
uniform sampler2D detail;
uniform sampler3D noise;
uniform samplerCube environment;
uniform sampler2DShadow shadowMap;
uniform float sharpen;
varying vec2 uv;
varying vec4 shadowCoord;
varying vec3 reflected;

void main()
{
    vec4 base = texture2D(detail, uv);
    base += texture2D(detail, uv * 4.0, sharpen);
    base += texture2DProj(detail, vec3(uv, 1.0));
    base += texture2DProj(detail, vec4(uv, 0.0, 1.0), sharpen);
    base += texture1D(ramp, uv.x, -1.0);
    base += texture1DProj(ramp, vec2(uv.x, 1.0));
    base += texture3D(noise, vec3(uv, 0.5), 0.5);
    base += texture3DProj(noise, vec4(uv, 0.5, 1.0));
    base += textureCube(environment, reflected);
    base += textureCube(environment, reflected, 2.0);
    float shade = shadow2D(shadowMap, shadowCoord.xyz).r;
    shade += shadow2DProj(shadowMap, shadowCoord, 0.5).r;
    gl_FragColor = base * shade;
}
