// Sum of the pixel luminances of a result, for the average auto-gain: the
// first pass sums 8 x 8 tiles (one work item per tile, the tiles cut by the
// right and bottom borders summing only the pixels inside), the next passes
// add 64 partial sums each until few enough remain for the host.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// Luminance of R, G, B read from the layers rgb_ch.x, .y, .z.
__kernel void lum_reduce_8x8_rgb(read_only image2d_array_t input_channels, __global float* output_y, uint3 rgb_ch)
{
    const int tx = get_global_id(0), ty = get_global_id(1);
    const int w = get_image_width(input_channels), h = get_image_height(input_channels);
    const int stride = (w + 7) / 8;
    if (tx >= stride || ty >= (h + 7) / 8)
        return;
    const float3 weights = (float3)(0.2126f, 0.7152f, 0.0722f);
    float sum = 0.0f;
    for (int y = ty * 8; y < min(ty * 8 + 8, h); ++y)
        for (int x = tx * 8; x < min(tx * 8 + 8, w); ++x) {
            const float r = read_imagef(input_channels, sampler, (int4)(x, y, (int)rgb_ch.x, 0)).x;
            const float g = read_imagef(input_channels, sampler, (int4)(x, y, (int)rgb_ch.y, 0)).x;
            const float b = read_imagef(input_channels, sampler, (int4)(x, y, (int)rgb_ch.z, 0)).x;
            sum += dot(weights, (float3)(r, g, b));
        }
    output_y[ty * stride + tx] = sum;
}

// The same over the values of the layer y_ch.
__kernel void lum_reduce_8x8_y(read_only image2d_array_t input_channels, __global float* output_y, uint y_ch)
{
    const int tx = get_global_id(0), ty = get_global_id(1);
    const int w = get_image_width(input_channels), h = get_image_height(input_channels);
    const int stride = (w + 7) / 8;
    if (tx >= stride || ty >= (h + 7) / 8)
        return;
    float sum = 0.0f;
    for (int y = ty * 8; y < min(ty * 8 + 8, h); ++y)
        for (int x = tx * 8; x < min(tx * 8 + 8, w); ++x)
            sum += read_imagef(input_channels, sampler, (int4)(x, y, (int)y_ch, 0)).x;
    output_y[ty * stride + tx] = sum;
}

// Work item i: the sum of input_y[64 i] ... input_y[64 i + 63] that lie below
// input_size.
__kernel void lum_reduce_64_iter(__global const float* input_y, uint input_size, __global float* output_y)
{
    const uint i = get_global_id(0);
    const uint first = 64u * i;
    if (first >= input_size)
        return;
    const uint last = min(first + 64u, input_size);
    float sum = 0.0f;
    for (uint k = first; k < last; ++k)
        sum += input_y[k];
    output_y[i] = sum;
}
