// The noise killer on the device. Channel images are 2-D image arrays, one
// layer per channel; the snr, the TV fidelity and the non-local-means
// helpers are 2-D images. Every image holds one float per pixel.
//
// The SC and TV modes work on logarithms ("logimg" before, "invlogimg"
// after), so that differences between pixels are relative differences.

__constant sampler_t sampler_nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t sampler_linear = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;

// The widest bilateral window the SC kernels take (taps -16 ... 16).
#define MAX_FILTERSIZE 16

// Natural logarithm: mantissa in [sqrt(1/2), sqrt(2)) and a polynomial of
// ln(1 + t). Not a number for x <= 0 or NaN, +inf for +inf.
float fastlog(float x)
{
    if (!(x > 0.0f))
        return NAN;
    if (isinf(x))
        return x;
    x = fmax(x, 1.17549435E-38f);
    int e;
    const float m = frexp(x, &e);
    float t;
    if (m < 0.707106781f) {
        e = e - 1;
        t = 2.0f * m - 1.0f;
    } else {
        t = m - 1.0f;
    }
    float y = 0.070376836292f;
    y = fma(y, t, -0.11514610310f);
    y = fma(y, t, 0.11676998740f);
    y = fma(y, t, -0.12420140846f);
    y = fma(y, t, 0.14249322787f);
    y = fma(y, t, -0.16668057665f);
    y = fma(y, t, 0.20000714765f);
    y = fma(y, t, -0.24999993993f);
    y = fma(y, t, 0.33333331174f);
    y = fma(y, t, -0.5f);
    y = fma(y, t, 1.0f);
    return fma(y, t, (float)e * 0.69314718056f);
}

// e^A: a power of two times the degree-7 Taylor series of the remaining
// fraction (|B| <= ln 2 / 2).
float fastexp(float A)
{
    float B = A * 1.44269504088896f;
    const float r = round(B);
    B = (B - r) * 0.69314718055995f;
    float y = 1.0f / 5040.0f;
    y = fma(y, B, 1.0f / 720.0f);
    y = fma(y, B, 1.0f / 120.0f);
    y = fma(y, B, 1.0f / 24.0f);
    y = fma(y, B, 1.0f / 6.0f);
    y = fma(y, B, 0.5f);
    y = fma(y, B, 1.0f);
    y = fma(y, B, 1.0f);
    if (!isfinite(r))
        return isnan(A) ? A : (A > 0.0f ? INFINITY : 0.0f);
    return ldexp(y, (int)clamp(r, -300.0f, 300.0f));
}

float square(float v) { return v * v; }

float finiteOrZero(float v) { return isfinite(v) ? v : 0.0f; }

float readLayer(read_only image2d_array_t img, int x, int y, int z)
{
    return read_imagef(img, sampler_nearest, (int4)(x, y, z, 0)).x;
}

float readPixel(read_only image2d_t img, int x, int y) { return read_imagef(img, sampler_nearest, (int2)(x, y)).x; }

__kernel void logimg(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels)
{
    const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
    const float v = read_imagef(input_channels, sampler_nearest, pos).x;
    write_imagef(output_channels, pos, (float4)(fastlog(fmax(1e-30f, v))));
}

__kernel void invlogimg(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels)
{
    const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
    write_imagef(output_channels, pos, (float4)(fastexp(read_imagef(input_channels, sampler_nearest, pos).x)));
}

// The separable 3 x 3 filter [b, a, b] in both directions; the weights sum
// to 1, so a uniform image stays uniform.
__kernel void sharpen(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels, float c)
{
    const int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
    const float w[3] = {-0.25f - c, 1.5f + 2.0f * c, -0.25f - c};
    float sum = 0.0f;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += w[i + 1] * w[j + 1] * readLayer(input_channels, x + i, y + j, z);
    write_imagef(output_channels, (int4)(x, y, z, 0), (float4)(sum));
}

// One snr-adaptive bilateral pass along x (horizontal != 0) or y, over all
// layers: a neighbour's weight is the Gaussian tap times
// exp(-D / (sigma strength)^2), D the squared distance of the two pixels'
// logarithmic colours over every layer and sigma = 1/snr of the centre.
// A pixel without a usable snr, or whose weights all vanish, keeps its
// value; a neighbour without a usable snr does not contribute. The weights
// are found first and the layers are then summed with them, so that any
// number of layers is handled.
__kernel void filterSC(read_only image2d_t snr, read_only image2d_array_t input_channels,
                       write_only image2d_array_t output_channels, __global const float* convol, int filtersize,
                       float strength, int horizontal)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int n = (int)get_image_array_size(input_channels);
    const int fs = clamp(filtersize, 0, MAX_FILTERSIZE);
    const float s = readPixel(snr, x, y);
    const float sigma = s > 0.0f ? 1.0f / fmax(s, 1.0e-4f) : 0.0f;
    const float den = square(sigma * strength);
    float taps[2 * MAX_FILTERSIZE + 1];
    float weight = 0.0f;
    for (int i = -fs; i <= fs; ++i) {
        const int qx = horizontal ? x + i : x, qy = horizontal ? y : y + i;
        float tap;
        if (sigma > 0.0f && readPixel(snr, qx, qy) > 0.0f) {
            float dist2 = 0.0f;
            for (int z = 0; z < n; ++z)
                dist2 += square(fabs(readLayer(input_channels, x, y, z) - readLayer(input_channels, qx, qy, z)));
            tap = convol[abs(i)] * fastexp(-dist2 / den);
        } else {
            tap = i == 0 ? 1.0f : 0.0f;
        }
        tap = tap > 0.0f ? tap : 0.0f;
        taps[i + fs] = tap;
        weight += tap;
    }
    for (int z = 0; z < n; ++z) {
        float sum = 0.0f;
        if (weight > 0.0f) {
            for (int i = -fs; i <= fs; ++i)
                if (taps[i + fs] > 0.0f)
                    sum += taps[i + fs] *
                           readLayer(input_channels, horizontal ? x + i : x, horizontal ? y : y + i, z);
            sum = sum * (1.0f / weight);
        } else {
            sum = readLayer(input_channels, x, y, z);
        }
        write_imagef(output_channels, (int4)(x, y, z, 0), (float4)(sum));
    }
}

// The same pass evaluated at nine sub-pixel positions of the pixel, read
// bilinearly, and summed. Here the noise level 1/snr is held at or above
// 1e-4.
__kernel void filterSupersampledSC(read_only image2d_t snr, read_only image2d_array_t input_channels,
                                   write_only image2d_array_t output_channels, __global const float* convol,
                                   int filtersize, float strength, int horizontal)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int n = (int)get_image_array_size(input_channels);
    const int fs = clamp(filtersize, 0, MAX_FILTERSIZE);
    float taps[9 * (2 * MAX_FILTERSIZE + 1)];
    float weight = 0.0f;
    int k = 0;
    for (int sy = 1; sy <= 3; ++sy)
        for (int sx = 1; sx <= 3; ++sx) {
            const float px = x + 0.25f * sx, py = y + 0.25f * sy;
            const float s = read_imagef(snr, sampler_linear, (float2)(px, py)).x;
            const float sigma = s > 0.0f ? fmax(1.0f / s, 1.0e-4f) : 0.0f;
            const float den = square(sigma * strength);
            for (int i = -fs; i <= fs; ++i, ++k) {
                const float qx = horizontal ? px + i : px, qy = horizontal ? py : py + i;
                float tap;
                if (sigma > 0.0f && read_imagef(snr, sampler_linear, (float2)(qx, qy)).x > 0.0f) {
                    float dist2 = 0.0f;
                    for (int z = 0; z < n; ++z)
                        dist2 += square(read_imagef(input_channels, sampler_linear, (float4)(px, py, z, 0.0f)).x -
                                        read_imagef(input_channels, sampler_linear, (float4)(qx, qy, z, 0.0f)).x);
                    tap = convol[abs(i)] * fastexp(-dist2 / den);
                } else {
                    tap = i == 0 ? convol[0] : 0.0f;
                }
                tap = tap > 0.0f ? tap : 0.0f;
                taps[k] = tap;
                weight += tap;
            }
        }
    for (int z = 0; z < n; ++z) {
        float sum = 0.0f;
        if (weight > 0.0f) {
            k = 0;
            for (int sy = 1; sy <= 3; ++sy)
                for (int sx = 1; sx <= 3; ++sx) {
                    const float px = x + 0.25f * sx, py = y + 0.25f * sy;
                    for (int i = -fs; i <= fs; ++i, ++k)
                        if (taps[k] > 0.0f) {
                            const float qx = horizontal ? px + i : px, qy = horizontal ? py : py + i;
                            sum += taps[k] *
                                   read_imagef(input_channels, sampler_linear, (float4)(qx, qy, z, 0.0f)).x;
                        }
                }
            sum = sum * (1.0f / weight);
        } else {
            sum = readLayer(input_channels, x, y, z);
        }
        write_imagef(output_channels, (int4)(x, y, z, 0), (float4)(sum));
    }
}

// The TV fidelity: high where the snr is high, at least 0.1.
__kernel void computeLambda(read_only image2d_t input, write_only image2d_t output, float strength)
{
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    float t = read_imagef(input, sampler_nearest, pos).x - 1.0f;
    float lambda;
    if (isnan(t)) {
        lambda = 0.1f;
    } else {
        float s;
        if (isinf(t)) {
            s = strength * 1e-6f;
        } else {
            t = clamp(t, 1e-4f, 1e6f);
            s = strength * fastlog(1.0f + 1.0f / t);
        }
        lambda = 2.1237f / s + 2.0547f / (s * s);
    }
    write_imagef(output, pos, (float4)(lambda > 0.1f ? lambda : 0.1f));
}

__kernel void sum(read_only image2d_array_t input_left, read_only image2d_array_t input_right,
                  write_only image2d_array_t output)
{
    const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
    const float v = read_imagef(input_left, sampler_nearest, pos).x + read_imagef(input_right, sampler_nearest, pos).x;
    write_imagef(output, pos, (float4)(v));
}

// One step of the total-variation flow of the difference image.
// An infinite fidelity (strength 0) holds the pixel where it is.
__kernel void filterTV(read_only image2d_t input_lambda, read_only image2d_array_t input,
                       read_only image2d_array_t input_diff, write_only image2d_array_t output, float deltat)
{
    const int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
    const float lambda = readPixel(input_lambda, x, y);
    const float diff = readLayer(input_diff, x, y, z);
    const float centre = readLayer(input, x, y, z) + diff;
    // An infinite pixel is left out of the flow, as a neighbour beyond the
    // border is: a difference to or from it counts as 0.
    const float dw = finiteOrZero(readLayer(input, x - 1, y, z) + readLayer(input_diff, x - 1, y, z) - centre);
    const float de = finiteOrZero(readLayer(input, x + 1, y, z) + readLayer(input_diff, x + 1, y, z) - centre);
    const float dn = finiteOrZero(readLayer(input, x, y - 1, z) + readLayer(input_diff, x, y - 1, z) - centre);
    const float ds = finiteOrZero(readLayer(input, x, y + 1, z) + readLayer(input_diff, x, y + 1, z) - centre);
    const float nse = sqrt(ds * ds + de * de);
    const float nnw = sqrt(dn * dn + dw * dw);
    const float tse = nse > 0.0f ? (ds + de) / nse : 0.0f;
    const float tnw = nnw > 0.0f ? (dn + dw) / nnw : 0.0f;
    const float limit = fmax(nse, nnw) * M_SQRT1_2_F;
    // Towards the step with the fidelity pull taken implicitly, by at most
    // deltat * limit: an explicit pull overshoots once deltat * lambda
    // passes 2.
    const float target = (diff + deltat * (tse + tnw)) / (1.0f + deltat * lambda);
    float next = diff + clamp(target - diff, -deltat * limit, deltat * limit);
    if (isnan(next))
        next = diff;
    write_imagef(output, (int4)(x, y, z, 0), (float4)(next));
}

// ---------------------------------------------------------------------------
// Non-local means. For every search offset d the dissimilarity of the image
// with its copy shifted by d is box-filtered over 7 x 7 patches and turned
// into patch weights; both pixels of every pair gain the other's value.

__kernel void filterBLzeroFill3D(write_only image2d_array_t dest)
{
    write_imagef(dest, (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0), (float4)(0.0f));
}

__kernel void filterBLzeroFill2D(write_only image2d_t dest)
{
    write_imagef(dest, (int2)(get_global_id(0), get_global_id(1)), (float4)(0.0f));
}

// The noise weight of a pixel: its snr over 0.75 strength, the snr held
// within [1e-4, 1e6] so that a pixel without variance (infinite snr) weighs
// much but finitely; 0 where the snr is not positive.
__kernel void filterBLgenerateB(write_only image2d_t dest, read_only image2d_t snr_buffer, float inv_force)
{
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const float snr = read_imagef(snr_buffer, sampler_nearest, pos).x;
    write_imagef(dest, pos, (float4)(snr > 0.0f ? fmin(fmax(snr, 1E-4f), 1E6f) * inv_force : 0.0f));
}

// Launched over the overlap region of the offset.
__kernel void filterBLdissimilarity(write_only image2d_t output, read_only image2d_array_t input_log_channels,
                                    read_only image2d_t bbuffer, int2 offs)
{
    const int2 pos1 = (int2)(get_global_id(0), get_global_id(1));
    const int2 pos2 = pos1 + offs;
    const int n = (int)get_image_array_size(input_log_channels);
    float sumsq = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float d = square(readLayer(input_log_channels, pos1.x, pos1.y, i) -
                               readLayer(input_log_channels, pos2.x, pos2.y, i));
        sumsq += isnan(d) ? 0.0f : d;
    }
    const float b1 = readPixel(bbuffer, pos1.x, pos1.y), b2 = readPixel(bbuffer, pos2.x, pos2.y);
    const float m = b1 * b2 * 2.0f / fmax(b1 + b2, 1.0e-7f);
    const float m2 = m * m;
    write_imagef(output, pos1, (float4)(m2 > 0.0f ? sumsq * m2 : 0.0f));
}

// Plain sums over 2 halfWidth + 1 pixels, clipped to the launch's range.
__kernel void filterBLconvolX(write_only image2d_t dest, read_only image2d_t source, int halfWidth)
{
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const int lo = (int)get_global_offset(0), hi = lo + (int)get_global_size(0);
    float sum = 0.0f;
    for (int i = max(pos.x - halfWidth, lo); i <= min(pos.x + halfWidth, hi - 1); ++i)
        sum += readPixel(source, i, pos.y);
    write_imagef(dest, pos, (float4)(sum));
}

__kernel void filterBLconvolY(write_only image2d_t dest, read_only image2d_t source, int halfWidth)
{
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const int lo = (int)get_global_offset(1), hi = lo + (int)get_global_size(1);
    float sum = 0.0f;
    for (int j = max(pos.y - halfWidth, lo); j <= min(pos.y + halfWidth, hi - 1); ++j)
        sum += readPixel(source, pos.x, j);
    write_imagef(dest, pos, (float4)(sum));
}

__kernel void filterBLexpMul(write_only image2d_t dest, read_only image2d_t source, float multiplier)
{
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    write_imagef(dest, pos, (float4)(fastexp(multiplier * readPixel(source, pos.x, pos.y))));
}

bool insideDomain(int2 g, int4 domain) { return g.x >= domain.x && g.y >= domain.y && g.x < domain.z && g.y < domain.w; }

// Launched over the whole image, so that every pixel carries its running
// sums into the next pair of images: the pixel p = g + shift gains its own
// value weighted by its noise weight when g lies in the domain
// (x0, y0, x1, y1) of the shift.
__kernel void filterBLaccumulate0(write_only image2d_array_t output_channels, write_only image2d_t output_weights,
                                  read_only image2d_array_t current_channels, read_only image2d_array_t input_channels,
                                  read_only image2d_t current_weights, read_only image2d_t bbuffer, float factor,
                                  int2 shift, int4 domain)
{
    const int2 p = (int2)(get_global_id(0), get_global_id(1));
    const int n = (int)get_image_array_size(input_channels);
    const float coef = insideDomain(p - shift, domain) ? factor * readPixel(bbuffer, p.x, p.y) : 0.0f;
    write_imagef(output_weights, p, (float4)(readPixel(current_weights, p.x, p.y) + coef));
    for (int i = 0; i < n; ++i) {
        const float v = readLayer(current_channels, p.x, p.y, i) + (coef != 0.0f ? readLayer(input_channels, p.x, p.y, i) * coef : 0.0f);
        write_imagef(output_channels, (int4)(p.x, p.y, i, 0), (float4)(v));
    }
}

// Launched over the whole image. The pixel p gathers the two terms of the
// pairs it belongs to for the offset offs and the shift: its neighbour
// p - offs with the patch weight at g = p - offs - shift, and its neighbour
// p + offs with the patch weight at g + offs; each only when that patch
// weight position lies in the domain (x0, y0, x1, y1) of the offset and
// shift.
__kernel void filterBLaccumulate1(write_only image2d_array_t output_channels, write_only image2d_t output_weights,
                                  read_only image2d_array_t current_channels, read_only image2d_array_t input_channels,
                                  read_only image2d_t current_weights, read_only image2d_t coefficients,
                                  read_only image2d_t bbuffer, int2 offs, float factor, int2 shift, int4 domain)
{
    const int2 p = (int2)(get_global_id(0), get_global_id(1));
    const int2 g = p - shift - offs;
    const int n = (int)get_image_array_size(input_channels);
    const int2 qa = g + shift, qb = g + shift + 2 * offs;
    const float coefA = insideDomain(g, domain) ? factor * readPixel(bbuffer, qa.x, qa.y) * readPixel(coefficients, g.x, g.y) : 0.0f;
    const float coefB = insideDomain(g + offs, domain)
                            ? factor * readPixel(bbuffer, qb.x, qb.y) * readPixel(coefficients, g.x + offs.x, g.y + offs.y)
                            : 0.0f;
    write_imagef(output_weights, p, (float4)(readPixel(current_weights, p.x, p.y) + coefA + coefB));
    for (int i = 0; i < n; ++i) {
        float v = readLayer(current_channels, p.x, p.y, i);
        if (coefA != 0.0f)
            v += readLayer(input_channels, qa.x, qa.y, i) * coefA;
        if (coefB != 0.0f)
            v += readLayer(input_channels, qb.x, qb.y, i) * coefB;
        write_imagef(output_channels, (int4)(p.x, p.y, i, 0), (float4)(v));
    }
}

// A pixel without a noise weight keeps its value (the output is the
// result's own image).
__kernel void filterBLnormalize(write_only image2d_array_t output, read_only image2d_array_t input,
                                read_only image2d_t weights, read_only image2d_t noise)
{
    const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
    if (!(readPixel(noise, pos.x, pos.y) > 0.0f))
        return;
    const float w = readPixel(weights, pos.x, pos.y);
    write_imagef(output, pos, (float4)(read_imagef(input, sampler_nearest, pos).x / fmax(w, 1.0e-7f)));
}

// A direct per-pixel non-local means of one channel (search window and
// patch window around each pixel), on fastlog(1 + gain v).
__kernel void filterBL(read_only image2d_array_t input, read_only image2d_t snrImg, write_only image2d_array_t output,
                       int searchWinHalfSize, int patchWinHalfSize, float strength, float noiseThreshold, int channel,
                       float gain)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const float k = 30.0f / strength;
    float total = 0.0f, weight = 0.0f;
    for (int dy = -searchWinHalfSize; dy <= searchWinHalfSize; ++dy)
        for (int dx = -searchWinHalfSize; dx <= searchWinHalfSize; ++dx) {
            float dist = 0.0f;
            for (int j = -patchWinHalfSize; j <= patchWinHalfSize; ++j)
                for (int i = -patchWinHalfSize; i <= patchWinHalfSize; ++i) {
                    const float a = fastlog(1.0f + fmax(1.0e-30f, readLayer(input, x + i, y + j, channel)) * gain);
                    const float b = fastlog(1.0f + fmax(1.0e-30f, readLayer(input, x + dx + i, y + dy + j, channel)) * gain);
                    dist += square(a - b);
                }
            const float snr = readPixel(snrImg, x + dx, y + dy);
            const float w = snr > noiseThreshold ? fastexp(-dist * k) : 0.0f;
            total += w * fastlog(1.0f + fmax(1.0e-30f, readLayer(input, x + dx, y + dy, channel)) * gain);
            weight += w;
        }
    const float v = weight > 0.0f ? total / weight : fastlog(1.0f + fmax(1.0e-30f, readLayer(input, x, y, channel)) * gain);
    write_imagef(output, (int4)(x, y, channel, 0), (float4)((exp(v) - 1.0f) / gain));
}
