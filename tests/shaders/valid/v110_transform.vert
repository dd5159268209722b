// Classic fixed-function style transform with a per-vertex light term.
attribute vec4 position;
attribute vec3 normal;
attribute vec2 texcoord;
uniform mat4 modelViewProjection;
uniform mat3 normalMatrix;
uniform vec3 lightDirection;
varying vec2 uv;
varying float diffuse;

float lambert(vec3 n, vec3 l)
{
    return max(dot(normalize(n), normalize(l)), 0.0);
}

void main()
{
    uv = texcoord * vec2(1.0, -1.0) + vec2(0.0, 1.0);
    diffuse = lambert(normalMatrix * normal, lightDirection);
    gl_Position = modelViewProjection * position;
}
