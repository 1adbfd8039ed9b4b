#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

// The block every scene shares, member for member: one set of properties drives any scene.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float level;
    float pulse;
    float time;
    float ease;
    vec4 b0;
    vec4 b1;
    vec4 b2;
    vec4 b3;
    vec4 base;
    vec4 a1;
    vec4 a2;
    vec4 a3;
    float aspect;
};

// A smoothstep that also falls when e0 > e1 (the built-in leaves that case undefined).
float sstep(float e0, float e1, float x)
{
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The shorter side spans -1..1, so circles stay circles.
vec2 centred()
{
    vec2 p = 2.0 * qt_TexCoord0 - vec2(1.0);
    if (aspect >= 1.0)
        p.x *= aspect;
    else
        p.y *= 1.0 / max(aspect, 0.01);
    return p;
}

vec2 turn(vec2 p, float w)
{
    float c = cos(w);
    float s = sin(w);
    return vec2(p.x * c + p.y * s, -p.x * s + p.y * c);
}

float pick4(vec4 v, int k)
{
    if (k == 0) return v.x;
    if (k == 1) return v.y;
    if (k == 2) return v.z;
    return v.w;
}

float bandAt(int i)
{
    int k = i - 4 * (i / 4);
    if (i < 4) return pick4(b0, k);
    if (i < 8) return pick4(b1, k);
    if (i < 12) return pick4(b2, k);
    return pick4(b3, k);
}

// The spectrum read as a smooth curve over 0..15.
float bandSmooth(float t)
{
    float fi = floor(t);
    int i = int(fi);
    int n = int(min(fi + 1.0, 15.0));
    return mix(bandAt(i), bandAt(n), t - fi);
}

float lowE() { return (b0.x + b0.y + b0.z + b0.w) / 4.0; }
float midE() { return (b1.x + b1.y + b1.z + b1.w + b2.x + b2.y + b2.z + b2.w) / 8.0; }
float highE() { return (b3.x + b3.y + b3.z + b3.w) / 4.0; }

// 0 to the right, 1 to the left, the same above and below the axis.
float angleMeasure(vec2 p)
{
    float t01 = (atan(p.y, p.x) + 3.1415927) / 6.2831853;
    return abs(2.0 * t01 - 1.0);
}

vec3 ramp(float m)
{
    vec3 c = mix(a1.rgb, a2.rgb, sstep(0.0, 0.55, m));
    return mix(c, a3.rgb, sstep(0.45, 1.0, m));
}

float hash(vec2 q)
{
    return fract(sin(q.x * 127.1 + q.y * 311.7) * 43758.547);
}

float noise(vec2 q)
{
    vec2 i = floor(q);
    vec2 f = fract(q);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x),
               mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), f.x), f.y);
}

float fbm(vec2 q)
{
    return 0.55 * noise(q) + 0.28 * noise(2.03 * q) + 0.17 * noise(4.11 * q);
}

// The walls of the tunnel at depth z and across-position u, as seen at radius r.
vec3 tunnelWalls(float z, float u, float r)
{
    float depth = fract(z);
    float b = bandSmooth(15.0 * clamp(depth, 0.0, 1.0));
    float ribs = pow(abs(sin(3.1415927 * z)), 6.0);
    float flutes = pow(abs(sin(3.0 * 3.1415927 * u)), 4.0);
    float grain = fbm(vec2(6.0 * u, 3.0 * z));
    float fine = fbm(vec2(22.0 * u, 9.0 * z));
    float wall = ribs * (0.35 + 0.65 * b) + flutes * (0.12 + 0.4 * b);
    wall = wall * (0.55 + 0.75 * grain);
    float glint = sstep(0.78, 0.97, fine) * highE() * 1.6;
    float shock = sstep(0.1, 0.0, abs(depth - pulse)) * pulse * 0.7;
    vec3 c = mix(a1.rgb, a2.rgb, fract(0.5 * z));
    c = mix(c, a3.rgb, 0.6 * flutes);
    float near = sstep(0.0, 0.55, r);
    float glow = (wall + shock + glint) * near * (0.45 + 0.55 * level);
    float mouth = sstep(0.1, 0.0, r) * (0.1 + 0.35 * lowE());
    return base.rgb + c * glow + a2.rgb * mouth;
}

// A flight down a six-sided fluted tunnel; the spectrum lies along the depth.
void main()
{
    vec2 p = centred();
    float r = max(length(p), 0.0015);
    float a = atan(p.y, p.x);
    float w = 1.0471976;
    float fold = abs(mod(a, w) - w / 2.0);
    float z = 0.32 / r + time * 0.42 * ease;
    float u = fold / w + 0.55 * z;
    fragColor = vec4(tunnelWalls(z, u, r), 1.0) * qt_Opacity;
}
