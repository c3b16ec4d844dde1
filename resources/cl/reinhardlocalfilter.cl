// Local Reinhard tone mapping: the luminance averaged with Gaussian kernels
// at several scales (a horizontal and a vertical pass, one layer per scale),
// then per pixel the largest scale up to which the averages stay close, and
// the global curve evaluated at that average. Coordinates outside the image
// repeat the edge. One work item per pixel in every kernel.
//
// kernels holds every scale's weights w(0) ... w(n - 1), kernels_sizes the
// pairs (offset, n) of the scales. The luminance is
// dot(lum_weights, the colour layers colour_ch) times the gain.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

float luminance(read_only image2d_array_t input, int x, int y, uint4 ch, float4 w)
{
    const float c0 = read_imagef(input, sampler, (int4)(x, y, (int)ch.x, 0)).x;
    const float c1 = read_imagef(input, sampler, (int4)(x, y, (int)ch.y, 0)).x;
    const float c2 = read_imagef(input, sampler, (int4)(x, y, (int)ch.z, 0)).x;
    return w.x * c0 + w.y * c1 + w.z * c2;
}

// parameters: iterations (the number of scales), srcgain.
__kernel void horiz_lumaverage(read_only image2d_array_t input, write_only image2d_array_t output,
                               __constant float* kernels, __constant int* kernels_sizes,
                               __constant float* parameters, uint4 colour_ch, float4 lum_weights)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(input);
    if (x >= w || y >= get_image_height(input))
        return;
    const int iterations = (int)parameters[0];
    const float gain = parameters[1];
    for (int i = 0; i < iterations; ++i) {
        const int offset = kernels_sizes[2 * i], length = kernels_sizes[2 * i + 1];
        float average = kernels[offset] * gain * luminance(input, x, y, colour_ch, lum_weights);
        for (int d = 1; d < length; ++d) {
            const float pair = luminance(input, min(x + d, w - 1), y, colour_ch, lum_weights) +
                               luminance(input, max(x - d, 0), y, colour_ch, lum_weights);
            average += kernels[offset + d] * gain * pair;
        }
        write_imagef(output, (int4)(x, y, i, 0), (float4)(average, 0.0f, 0.0f, 0.0f));
    }
}

__kernel void vert_lumaverage(read_only image2d_array_t input, write_only image2d_array_t output,
                              __constant float* kernels, __constant int* kernels_sizes, __constant float* parameters)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int h = get_image_height(input);
    if (x >= get_image_width(input) || y >= h)
        return;
    const int iterations = (int)parameters[0];
    for (int i = 0; i < iterations; ++i) {
        const int offset = kernels_sizes[2 * i], length = kernels_sizes[2 * i + 1];
        float average = kernels[offset] * read_imagef(input, sampler, (int4)(x, y, i, 0)).x;
        for (int d = 1; d < length; ++d) {
            const float pair = read_imagef(input, sampler, (int4)(x, min(y + d, h - 1), i, 0)).x +
                               read_imagef(input, sampler, (int4)(x, max(y - d, 0), i, 0)).x;
            average += kernels[offset + d] * pair;
        }
        write_imagef(output, (int4)(x, y, i, 0), (float4)(average, 0.0f, 0.0f, 0.0f));
    }
}

// ((ke + (V r)^e) / (1 + (k V)^e))^strength, the ratio taken from the
// logarithms where the powers would overflow.
float reinhardFactor(float v, float strength, float e, float r, float k, float ke)
{
    v = fmax(v, 0.0f); // below 0 (or NaN): the factor of black
    const float la = e * log(v * r);
    const float lb = e * log(k * v);
    float lq;
    if (lb > 80.0f) {
        const float logNum = la > 80.0f ? la : log(ke + exp(la));
        lq = logNum - lb;
    } else {
        lq = log((ke + exp(la)) / (1.0f + exp(lb)));
    }
    return exp(strength * lq);
}

// parameters: exponent, strength, k, rcpSqYWhite, pow_k_exponent, epsilon.
// The colour layers are scaled by the curve at the selected average; every
// other layer is copied as it is.
__kernel void tonemapping(read_only image2d_array_t input, write_only image2d_array_t output,
                          read_only image2d_array_t averages, __constant float* gaussianCoefs,
                          __constant float* parameters, uint4 colour_ch)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input) || y >= get_image_height(input))
        return;
    const float epsilon = parameters[5];
    const int scales = (int)get_image_array_size(averages);
    float v = read_imagef(averages, sampler, (int4)(x, y, 0, 0)).x;
    for (int i = 0; i < scales; ++i) {
        const float vi = read_imagef(averages, sampler, (int4)(x, y, i, 0)).x;
        if (fabs((v - vi) / (gaussianCoefs[i] + v)) >= epsilon)
            break;
        v = vi;
    }
    const float f = reinhardFactor(v, parameters[1], parameters[0], parameters[3], parameters[2], parameters[4]);
    const int layers = (int)get_image_array_size(input);
    for (int c = 0; c < layers; ++c) {
        const float value = read_imagef(input, sampler, (int4)(x, y, c, 0)).x;
        const bool colour = c == (int)colour_ch.x || c == (int)colour_ch.y || c == (int)colour_ch.z;
        write_imagef(output, (int4)(x, y, c, 0), (float4)(colour ? value * f : value, 0.0f, 0.0f, 0.0f));
    }
}
