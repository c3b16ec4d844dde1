// Separable resampling: each pass writes one destination pixel per work item
// (x, y, layer) as the weighted sum of the source pixels of its window. The
// weights are an image with one row per tap and one column per destination
// pixel along the axis; taps past a pixel's own window have weight 0.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void xresize(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels,
                      __global const uint* xKernelFirstPix, read_only image2d_t xKernelCoeffs)
{
    const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
    const int taps = get_image_height(xKernelCoeffs);
    const int first = (int)xKernelFirstPix[x];
    float sum = 0.0f;
    for (int i = 0; i < taps; ++i)
        sum += read_imagef(input_channels, sampler, (int4)(first + i, y, c, 0)).x *
               read_imagef(xKernelCoeffs, sampler, (int2)(x, i)).x;
    write_imagef(output_channels, (int4)(x, y, c, 0), (float4)(sum, 0.0f, 0.0f, 0.0f));
}

__kernel void yresize(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels,
                      __global const uint* yKernelFirstPix, read_only image2d_t yKernelCoeffs)
{
    const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
    const int taps = get_image_height(yKernelCoeffs);
    const int first = (int)yKernelFirstPix[y];
    float sum = 0.0f;
    for (int i = 0; i < taps; ++i)
        sum += read_imagef(input_channels, sampler, (int4)(x, first + i, c, 0)).x *
               read_imagef(yKernelCoeffs, sampler, (int2)(y, i)).x;
    write_imagef(output_channels, (int4)(x, y, c, 0), (float4)(sum, 0.0f, 0.0f, 0.0f));
}
