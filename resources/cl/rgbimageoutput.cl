// RGB image output: one work item per pixel. Every layer of the result adds
// its coefficient row (gain and colour matrix folded in) to the pixel's
// colour; the 8- and 16-bit kernels then clamp, compress highlights and apply
// the transfer curve of the colour space.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

float3 mixChannels(read_only image2d_array_t input_channels, __constant float3* coefsRGB, int x, int y)
{
    const int layers = (int)get_image_array_size(input_channels);
    float3 rgb = (float3)(0.0f, 0.0f, 0.0f);
    for (int c = 0; c < layers; ++c)
        rgb += coefsRGB[c] * read_imagef(input_channels, sampler, (int4)(x, y, c, 0)).x;
    return rgb;
}

// Negative components (and NaN) become 0, then a colour beyond the unit cube
// is blended towards the colour of the same luminance and hue that reaches 1.
float3 clampRgb(float3 c, float hcc)
{
    c.x = c.x > 0.0f ? c.x : 0.0f;
    c.y = c.y > 0.0f ? c.y : 0.0f;
    c.z = c.z > 0.0f ? c.z : 0.0f;
    if (!(hcc > 0.0f))
        return c;
    const float maxv = fmax(fmax(c.x, c.y), c.z);
    const float3 pix = fmin(c, (float3)(1.0f, 1.0f, 1.0f));
    const float maxp = fmax(fmax(pix.x, pix.y), pix.z);
    if (maxv == maxp)
        return c;
    const float m0 = 0.2126f, m1 = 0.7152f, m2 = 0.0722f;
    const float v0 = c.x == maxv ? 1.0f : 0.0f, v1 = c.y == maxv ? 1.0f : 0.0f, v2 = c.z == maxv ? 1.0f : 0.0f;
    const float t0 = c.y - c.z, t1 = c.z - c.x, t2 = c.x - c.y;
    const float r0 = m0 * pix.x + m1 * pix.y + m2 * pix.z;
    const float r1 = v0 * pix.x + v1 * pix.y + v2 * pix.z;
    const float A = v1 * t2 - t1 * v2;
    const float B = t1 * m2 - m1 * t2;
    const float C = m1 * v2 - v1 * m2;
    const float det = m0 * A + v0 * B + t0 * C;
    if (!(maxv > 0.001f) || det == 0.0f)
        return c;
    const float3 bal = (float3)(A * r0 + B * r1, (v2 * t0 - v0 * t2) * r0 + (m0 * t2 - m2 * t0) * r1,
                                (v0 * t1 - v1 * t0) * r0 + (m1 * t0 - m0 * t1) * r1) / det;
    return c * (1.0f - hcc) + bal * hcc;
}

float sRgbCurve(float v)
{
    const float x = clamp(v, 0.0f, 1.0f);
    if (x <= 0.0031308f)
        return 12.92f * x;
    const float s = sqrt(x);
    return -0.0365913f + 1.45732131f * s - 1.0658042f * x + 1.20690847f * x * s - 0.6562781f * x * x +
           0.09462448f * x * x * x;
}

float gammaCurve(float v, float a1_2, float a1_1, float a3_2, float a3_4, float a1_4)
{
    const float x = clamp(v, 0.0f, 1.0f);
    const float s = sqrt(x);
    const float q = sqrt(s);
    return a1_4 * q + a1_2 * s + a3_4 * s * q + a1_1 * x + a3_2 * x * s;
}

float gamma22(float v) { return gammaCurve(v, 1.28252620f, 0.29453914f, -0.0465428f, -0.5619256f, 0.03116116f); }
float gamma18(float v) { return gammaCurve(v, 0.65778363f, -0.2535831f, 0.03910341f, 0.56910802f, -0.0121498f); }

float3 applyCurve(float3 c, uint curveType)
{
    if (curveType == 1)
        return (float3)(sRgbCurve(c.x), sRgbCurve(c.y), sRgbCurve(c.z));
    if (curveType == 2)
        return (float3)(gamma22(c.x), gamma22(c.y), gamma22(c.z));
    if (curveType == 3)
        return (float3)(gamma18(c.x), gamma18(c.y), gamma18(c.z));
    return c;
}

uint4 quantise(float3 c, float top)
{
    return (uint4)((uint)round(fmin(top, top * c.z)), (uint)round(fmin(top, top * c.y)), (uint)round(fmin(top, top * c.x)),
                   (uint)top);
}

__kernel void convert8bit(read_only image2d_array_t input_channels, write_only image2d_t output_image,
                          __constant float3* coefsRGB, uint numChannels, uint curveType, float hcc)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const float3 c = applyCurve(clampRgb(mixChannels(input_channels, coefsRGB, x, y), hcc), curveType);
    write_imageui(output_image, (int2)(x, y), quantise(c, 255.0f));
}

__kernel void convert16bit(read_only image2d_array_t input_channels, write_only image2d_t output_image,
                           __constant float3* coefsRGB, uint numChannels, uint curveType, float hcc)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const float3 c = applyCurve(clampRgb(mixChannels(input_channels, coefsRGB, x, y), hcc), curveType);
    write_imageui(output_image, (int2)(x, y), quantise(c, 65535.0f));
}

__kernel void convert32bit(read_only image2d_array_t input_channels, write_only image2d_t output_image,
                           __constant float3* coefsRGB, uint numChannels, float hcc)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const float3 c = mixChannels(input_channels, coefsRGB, x, y);
    write_imagef(output_image, (int2)(x, y), (float4)(c.x, c.y, c.z, 0.0f));
}
