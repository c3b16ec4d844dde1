// Spectra that no measurement gives: the display primaries and the base
// spectra of the XYZ-to-spectrum grid. See tools/README.md for the method.
#include "tools/resgen/resgen.h"

#include "gabletypes/xyzspectrumgrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace resgen {
namespace {

constexpr int N = Gable::XyzGrid::sampleCount;

// Weights of one tristimulus component per sample.
struct Weights {
    std::array<double, N> x{}, y{}, z{};
};

// The smooth families of the fits, over t in [-1, 1] (t = (j - 40)/40), with
// no scale (the scale is fixed afterwards):
// - c0 not a number: the log-quadratic exp(c1 t + c2 t^2), evaluated relative
//   to its largest exponent so that narrow bands do not overflow;
// - otherwise the logistic of a quadratic, 1/(1 + exp(-(c0 + c1 t + c2 t^2))),
//   which stays below 1: bands and plateaus instead of ramps that grow where
//   the observer barely sees.
std::array<double, N> shape(double c0, double c1, double c2, int first)
{
    std::array<double, N> v{};
    if (c0 == c0) {
        for (int j = 0; j < N; ++j) {
            double t = (j - 40) / 40.0;
            double z = c0 + c1 * t + c2 * t * t;
            v[j] = z >= 0 ? 1.0 / (1.0 + std::exp(-z)) : std::exp(z) / (1.0 + std::exp(z));
        }
        return v;
    }
    std::array<double, N> e{};
    double top = -1e300;
    for (int j = first; j < N; ++j) {
        double t = (j - 40) / 40.0;
        e[j] = c1 * t + c2 * t * t;
        top = std::max(top, e[j]);
    }
    for (int j = 0; j < N; ++j) {
        double t = (j - 40) / 40.0;
        v[j] = std::exp(c1 * t + c2 * t * t - top);
    }
    return v;
}

void tristimulus(const std::array<double, N>& v, const Weights& w, int first, double& X, double& Y,
                 double& Z)
{
    X = Y = Z = 0.0;
    for (int j = first; j < N; ++j) {
        X += v[j] * w.x[j];
        Y += v[j] * w.y[j];
        Z += v[j] * w.z[j];
    }
}

bool chromaticity(double c0, double c1, double c2, const Weights& w, int first, double& x, double& y)
{
    double X, Y, Z;
    tristimulus(shape(c0, c1, c2, first), w, first, X, Y, Z);
    double s = X + Y + Z;
    if (!(s > 0.0) || !std::isfinite(s))
        return false;
    x = X / s;
    y = Y / s;
    return true;
}

// Damped Newton iteration on (c1, c2) for the chromaticity (tx, ty).
bool solve(double c0, double& c1, double& c2, double tx, double ty, const Weights& w, int first)
{
    for (int it = 0; it < 100; ++it) {
        double x, y;
        if (!chromaticity(c0, c1, c2, w, first, x, y))
            return false;
        double rx = tx - x, ry = ty - y;
        double err = std::hypot(rx, ry);
        if (err < 1e-10)
            return true;
        double h1 = 1e-6 * (1.0 + std::fabs(c1)), h2 = 1e-6 * (1.0 + std::fabs(c2));
        double xa, ya, xb, yb, xc, yc, xd, yd;
        if (!chromaticity(c0, c1 + h1, c2, w, first, xa, ya) || !chromaticity(c0, c1 - h1, c2, w, first, xb, yb) ||
            !chromaticity(c0, c1, c2 + h2, w, first, xc, yc) || !chromaticity(c0, c1, c2 - h2, w, first, xd, yd))
            return false;
        double j11 = (xa - xb) / (2 * h1), j21 = (ya - yb) / (2 * h1);
        double j12 = (xc - xd) / (2 * h2), j22 = (yc - yd) / (2 * h2);
        double det = j11 * j22 - j12 * j21;
        if (!(std::fabs(det) > 1e-300))
            return false;
        double d1 = (j22 * rx - j12 * ry) / det;
        double d2 = (-j21 * rx + j11 * ry) / det;
        double step = 1.0;
        bool moved = false;
        for (int k = 0; k < 40; ++k, step *= 0.5) {
            double n1 = c1 + step * d1, n2 = c2 + step * d2;
            double nx, ny;
            if (chromaticity(c0, n1, n2, w, first, nx, ny) && std::hypot(tx - nx, ty - ny) < err) {
                c1 = n1;
                c2 = n2;
                moved = true;
                break;
            }
        }
        if (!moved)
            return err < 1e-8;
    }
    double x, y;
    return chromaticity(c0, c1, c2, w, first, x, y) && std::hypot(tx - x, ty - y) < 1e-8;
}

// A CIE function weighed over the interpolation hat of sample j (1 at j, 0
// at its neighbours), in units of the sample step: (c[j-1] + 4 c[j] + c[j+1])
// / 6 inside, (2 c[j] + c[j+-1]) / 6 at the range ends.
double hatWeighted(const std::vector<double>& c, int j)
{
    double sum = 0.0;
    if (j > 0)
        sum += (c[size_t(j - 1)] + 2.0 * c[size_t(j)]) / 6.0;
    if (j + 1 < N)
        sum += (c[size_t(j + 1)] + 2.0 * c[size_t(j)]) / 6.0;
    return sum;
}

// Follows the target from (sx, sy) to (tx, ty) in small steps so that every
// Newton solve starts close to its answer.
bool follow(double c0, double& c1, double& c2, double sx, double sy, double tx, double ty, const Weights& w,
            int first, int steps)
{
    for (int i = 1; i <= steps; ++i) {
        double f = double(i) / steps;
        if (!solve(c0, c1, c2, sx + f * (tx - sx), sy + f * (ty - sy), w, first))
            return false;
    }
    return true;
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Display primaries (see tools/README.md)

// The engine reads the rows of a table after the first (380 nm) and
// interpolates linearly between them; the CIE functions are interpolated the
// same way. Colours are therefore sums over 1-nm samples from 385 to 780 nm of
// linearly interpolated 5-nm values.
constexpr int kFine = 396;
constexpr int kParams = 3 * N + 1; // 81 logits per primary, then log k

using Fine = std::array<double, kFine>;

Fine interpolated(const double* v)
{
    Fine out{};
    for (int f = 0; f < kFine; ++f) {
        const int j = 1 + f / 5; // 385 nm is sample 1
        const double t = (f % 5) / 5.0;
        out[size_t(f)] = j >= N - 1 ? v[N - 1] : v[j] * (1.0 - t) + v[j + 1] * t;
    }
    return out;
}

struct Tristimulus {
    double v[3] = {0.0, 0.0, 0.0};
};

// The light transport of the RGB Cornell box (the sample scene of examples/,
// rendered by the path tracer with at most 8 scattering vertices): the image
// mean per unit of light radiance as a polynomial in the albedos w (white
// walls, floor, ceiling and blocks), r (left wall) and g (right wall), terms
// w^a r^b g^c with their coefficients. Fitted once to 200 renders of the box
// with wavelength-independent albedos and light (0.2 % rms error in
// cross-validation).
struct Term {
    int a, b, c;
    double k;
};
constexpr Term kCornellTransport[] = {
    {0, 0, 0, 5.9013328170e-03},  {0, 0, 1, 1.2838189427e-03},  {0, 0, 2, -3.8683554175e-05},
    {0, 1, 0, 1.1620275883e-03},  {0, 1, 1, 1.4590576328e-04},  {0, 1, 2, 8.8799746307e-05},
    {0, 2, 0, 8.3533088928e-06},  {0, 2, 1, -1.3231716061e-04}, {0, 2, 2, 4.2366913306e-04},
    {1, 0, 0, 1.7815674244e-03},  {1, 0, 1, 2.8626709989e-03},  {1, 0, 2, -9.5716449254e-04},
    {1, 1, 0, 2.2486079182e-03},  {1, 1, 1, 1.9984107808e-04},  {1, 1, 2, 1.1129889936e-04},
    {1, 2, 0, -3.3854834787e-04}, {1, 2, 1, -2.6291717823e-04}, {2, 0, 0, 5.3872431855e-03},
    {2, 0, 1, -4.4145722146e-03}, {2, 0, 2, 2.9189963871e-03},  {2, 1, 0, -3.9418226000e-03},
    {2, 1, 1, 2.3425041969e-03},  {2, 2, 0, 2.2872657911e-03},  {3, 0, 0, -5.4711421521e-03},
    {3, 0, 1, 5.2528073265e-03},  {3, 1, 0, 4.5548882644e-03},  {4, 0, 0, 3.8922537851e-03},
};

double cornellTransport(double w, double r, double g)
{
    double pw[5] = {1, w, w * w, w * w * w, w * w * w * w}, pr[3] = {1, r, r * r}, pg[3] = {1, g, g * g};
    double sum = 0.0;
    for (const Term& t : kCornellTransport)
        sum += t.k * pw[t.a] * pr[t.b] * pg[t.c];
    return sum;
}

// The box's colours, linear sRGB: light, white, red and green.
constexpr double kLight[3] = {17.0, 12.0, 4.0};
constexpr double kWhite = 0.73;
constexpr double kRed[3] = {0.63, 0.065, 0.05};
constexpr double kGreen[3] = {0.14, 0.45, 0.091};

// The largest sum of the three primaries: an RGB albedo of (1, 1, 1)
// reflects at most this much at any wavelength.
constexpr double kLargestSum = 1.2;

class PrimaryFit {
public:
    explicit PrimaryFit(const Observer& obs)
    {
        for (int c = 0; c < 3; ++c)
            cmf[c] = interpolated((c == 0 ? obs.xbar : c == 1 ? obs.ybar : obs.zbar).data());
        // The white is D65's chromaticity; the targets are the sRGB primaries
        // scaled so that they add up to it.
        const Fine d65 = interpolated(obs.d65.data());
        double W[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            for (int f = 0; f < kFine; ++f)
                W[c] += cmf[c][size_t(f)] * d65[size_t(f)];
        whiteX = W[0] / (W[0] + W[1] + W[2]);
        whiteY = W[1] / (W[0] + W[1] + W[2]);
        const double xy[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
        double C[3][3];
        for (int i = 0; i < 3; ++i) {
            C[0][i] = xy[i][0] / xy[i][1];
            C[1][i] = 1.0;
            C[2][i] = (1.0 - xy[i][0] - xy[i][1]) / xy[i][1];
        }
        const double w[3] = {whiteX / whiteY, 1.0, (1.0 - whiteX - whiteY) / whiteY};
        double s[3];
        solve3(C, w, s);
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 3; ++i)
                M[r][i] = C[r][i] * s[i];
        invert3(M, Minv);
        for (int c = 0; c < 3; ++c)
            reference[c] = kLight[c] * cornellTransport(kWhite, kRed[c], kGreen[c]);
    }

    // Fits from smooth bands around 615, 545 and 450 nm: first with a stiff
    // curvature penalty, then with the final one, then with tighter targets.
    std::vector<std::vector<double>> run()
    {
        const double centre[3] = {615.0, 545.0, 450.0}, width[3] = {30.0, 40.0, 35.0};
        std::vector<double> v(kParams);
        double start[3][N];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < N; ++j) {
                const double nm = 380.0 + 5.0 * j;
                double p = std::exp(-0.5 * std::pow((nm - centre[i]) / width[i], 2));
                p = std::clamp(p, 1e-3, 1.0 - 1e-3);
                start[i][j] = p;
                v[size_t(N * i + j)] = std::log(p / (1.0 - p));
            }
        double Y = 0.0;
        for (int i = 0; i < 3; ++i)
            Y += tristimulus(start[i]).v[1];
        v[kParams - 1] = std::log(Y);
        curvature = 30.0;
        levenbergMarquardt(v);
        curvature = 10.0;
        levenbergMarquardt(v);
        // Last, the targets are tightened from there.
        targetWeight = 1e4;
        levenbergMarquardt(v);
        std::vector<std::vector<double>> out(3, std::vector<double>(N));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < N; ++j) {
                const double p = sigmoid(v[size_t(N * i + j)]);
                out[size_t(i)][size_t(j)] = p < 1e-20 ? 0.0 : p;
            }
        check(out);
        return out;
    }

private:
    static double sigmoid(double u) { return u >= 0 ? 1.0 / (1.0 + std::exp(-u)) : std::exp(u) / (1.0 + std::exp(u)); }

    static void solve3(const double A[3][3], const double b[3], double x[3])
    {
        double inv[3][3];
        invert3(A, inv);
        for (int r = 0; r < 3; ++r)
            x[r] = inv[r][0] * b[0] + inv[r][1] * b[1] + inv[r][2] * b[2];
    }

    static void invert3(const double A[3][3], double out[3][3])
    {
        const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                           A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                           A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                out[r][c] = (A[r1][c1] * A[r2][c2] - A[r1][c2] * A[r2][c1]) / det;
            }
    }

    Tristimulus tristimulus(const double* p) const
    {
        const Fine f = interpolated(p);
        Tristimulus t;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < kFine; ++k)
                t.v[c] += cmf[c][size_t(k)] * f[size_t(k)];
        return t;
    }

    // The Cornell box rendered with spectra made of the primaries, in linear
    // sRGB divided by the luminance of RGB (1, 1, 1).
    void cornell(const double P[3][N], const Tristimulus t[3], double rgb[3]) const
    {
        Fine f[3];
        for (int i = 0; i < 3; ++i)
            f[i] = interpolated(P[i]);
        double XYZ[3] = {0, 0, 0};
        for (int k = 0; k < kFine; ++k) {
            const double p0 = f[0][size_t(k)], p1 = f[1][size_t(k)], p2 = f[2][size_t(k)];
            const double light = kLight[0] * p0 + kLight[1] * p1 + kLight[2] * p2;
            const double w = kWhite * (p0 + p1 + p2);
            const double r = kRed[0] * p0 + kRed[1] * p1 + kRed[2] * p2;
            const double g = kGreen[0] * p0 + kGreen[1] * p1 + kGreen[2] * p2;
            const double m = light * cornellTransport(w, r, g);
            for (int c = 0; c < 3; ++c)
                XYZ[c] += cmf[c][size_t(k)] * m;
        }
        const double Y = t[0].v[1] + t[1].v[1] + t[2].v[1];
        for (int c = 0; c < 3; ++c)
            rgb[c] = (Minv[c][0] * XYZ[0] + Minv[c][1] * XYZ[1] + Minv[c][2] * XYZ[2]) / Y;
    }

    // Residuals: the targets (weighed heavily), the curvature of each
    // primary, its values at the range ends, the Cornell box's relative colour
    // errors and any excess of the sum over kLargestSum.
    std::vector<double> residuals(const std::vector<double>& v) const
    {
        double P[3][N];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < N; ++j)
                P[i][j] = sigmoid(v[size_t(N * i + j)]);
        const double k = std::exp(v[kParams - 1]);
        Tristimulus t[3];
        for (int i = 0; i < 3; ++i)
            t[i] = tristimulus(P[i]);
        std::vector<double> r;
        r.reserve(400);
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                r.push_back((t[i].v[c] - k * M[c][i]) / k * targetWeight);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j + 2 < N; ++j)
                r.push_back(curvature * (P[i][j + 2] - 2.0 * P[i][j + 1] + P[i][j]));
        for (int i = 0; i < 3; ++i) {
            r.push_back(P[i][0]);
            r.push_back(P[i][N - 1]);
        }
        double rgb[3];
        cornell(P, t, rgb);
        for (int c = 0; c < 3; ++c)
            r.push_back(90.0 * (rgb[c] / reference[c] - 1.0));
        for (int j = 0; j < N; ++j)
            r.push_back(100.0 * std::max(P[0][j] + P[1][j] + P[2][j] - kLargestSum, 0.0));
        return r;
    }

    static double cost(const std::vector<double>& r)
    {
        double c = 0.0;
        for (double x : r)
            c += x * x;
        return c;
    }

    // In place Cholesky solve of A x = b (A symmetric positive definite);
    // false when A is not.
    static bool cholesky(std::vector<double>& A, std::vector<double>& b, int n)
    {
        for (int j = 0; j < n; ++j) {
            double d = A[size_t(j * n + j)];
            for (int k = 0; k < j; ++k)
                d -= A[size_t(j * n + k)] * A[size_t(j * n + k)];
            if (!(d > 0.0))
                return false;
            d = std::sqrt(d);
            A[size_t(j * n + j)] = d;
            for (int i = j + 1; i < n; ++i) {
                double s = A[size_t(i * n + j)];
                for (int k = 0; k < j; ++k)
                    s -= A[size_t(i * n + k)] * A[size_t(j * n + k)];
                A[size_t(i * n + j)] = s / d;
            }
        }
        for (int i = 0; i < n; ++i) {
            double s = b[size_t(i)];
            for (int k = 0; k < i; ++k)
                s -= A[size_t(i * n + k)] * b[size_t(k)];
            b[size_t(i)] = s / A[size_t(i * n + i)];
        }
        for (int i = n - 1; i >= 0; --i) {
            double s = b[size_t(i)];
            for (int k = i + 1; k < n; ++k)
                s -= A[size_t(k * n + i)] * b[size_t(k)];
            b[size_t(i)] = s / A[size_t(i * n + i)];
        }
        return true;
    }

    void levenbergMarquardt(std::vector<double>& v) const
    {
        const int n = kParams;
        double lambda = 1e-3;
        std::vector<double> f = residuals(v);
        double c = cost(f);
        const size_t m = f.size();
        const size_t nn = size_t(n);
        std::vector<double> J(m * nn), H(nn * nn), g(nn), A(nn * nn), step(nn);
        for (int iteration = 0; iteration < 300; ++iteration) {
            for (int q = 0; q < n; ++q) {
                std::vector<double> w = v;
                w[size_t(q)] += 1e-6;
                const std::vector<double> fq = residuals(w);
                for (size_t i = 0; i < m; ++i)
                    J[i * size_t(n) + size_t(q)] = (fq[i] - f[i]) / 1e-6;
            }
            for (int a = 0; a < n; ++a) {
                double s = 0.0;
                for (size_t i = 0; i < m; ++i)
                    s += J[i * size_t(n) + size_t(a)] * f[i];
                g[size_t(a)] = s;
                for (int b = 0; b <= a; ++b) {
                    double h = 0.0;
                    for (size_t i = 0; i < m; ++i)
                        h += J[i * size_t(n) + size_t(a)] * J[i * size_t(n) + size_t(b)];
                    H[size_t(a * n + b)] = h;
                    H[size_t(b * n + a)] = h;
                }
            }
            bool accepted = false;
            double next = c;
            std::vector<double> trial, fTrial;
            while (lambda < 1e12) {
                A = H;
                for (int a = 0; a < n; ++a)
                    A[size_t(a * n + a)] += lambda * (H[size_t(a * n + a)] + 1e-6);
                for (int a = 0; a < n; ++a)
                    step[size_t(a)] = -g[size_t(a)];
                if (cholesky(A, step, n)) {
                    trial = v;
                    for (int a = 0; a < n; ++a)
                        trial[size_t(a)] += step[size_t(a)];
                    fTrial = residuals(trial);
                    next = cost(fTrial);
                    if (next < c) {
                        accepted = true;
                        break;
                    }
                }
                lambda *= 4.0;
            }
            if (!accepted)
                return;
            const bool converged = c - next < 1e-10 * c;
            v = trial;
            f = fTrial;
            c = next;
            lambda = std::max(lambda / 3.0, 1e-9);
            if (converged)
                return;
        }
    }

    // The resource's promises; a fit that breaks one stops the build.
    void check(const std::vector<std::vector<double>>& P) const
    {
        Tristimulus t[3];
        double sum[3] = {0, 0, 0};
        const double xy[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
        for (int i = 0; i < 3; ++i) {
            t[i] = tristimulus(P[size_t(i)].data());
            const double s = t[i].v[0] + t[i].v[1] + t[i].v[2];
            if (std::hypot(t[i].v[0] / s - xy[i][0], t[i].v[1] / s - xy[i][1]) > 1e-4)
                throw std::runtime_error("display primary fit missed its chromaticity");
            for (int c = 0; c < 3; ++c)
                sum[c] += t[i].v[c];
            const auto top = std::max_element(P[size_t(i)].begin(), P[size_t(i)].end()) - P[size_t(i)].begin();
            if (top == 0 || top == N - 1)
                throw std::runtime_error("display primary fit peaks at a range end");
        }
        const double s = sum[0] + sum[1] + sum[2];
        if (std::hypot(sum[0] / s - whiteX, sum[1] / s - whiteY) > 1e-4)
            throw std::runtime_error("display primaries are not balanced to D65");
    }

    std::array<Fine, 3> cmf{};
    double M[3][3] = {}, Minv[3][3] = {};
    double whiteX = 0.0, whiteY = 0.0;
    double reference[3] = {};
    double curvature = 10.0;
    double targetWeight = 1e3;
};

} // namespace

std::vector<std::vector<double>> displayPrimaries(const Observer& obs)
{
    PrimaryFit fit(obs);
    return fit.run();
}

BaseTable baseSpectra(const Observer& obs)
{
    using namespace Gable::XyzGrid;
    BaseTable table;
    table.illuminant.resize(N);
    // The engine reads the printed table as floats and forms its factors in
    // single precision; the fit uses exactly those factors.
    std::array<double, N> factor{};
    for (int j = 0; j < N; ++j) {
        char text[64];
        std::snprintf(text, sizeof text, "%.9g", illuminantFactor * obs.d65[j]);
        table.illuminant[j] = std::strtod(text, nullptr);
        factor[j] = double(intensityScale * float(table.illuminant[j]));
    }
    // The engine integrates a spectrum of these samples as a linear
    // interpolation against the linearly interpolated CIE functions: each
    // sample weighs the functions over its interpolation hat.
    Weights w;
    for (int j = 0; j < N; ++j) {
        w.x[j] = factor[j] * double(scaleX) * hatWeighted(obs.xbar, j);
        w.y[j] = factor[j] * hatWeighted(obs.ybar, j);
        w.z[j] = factor[j] * double(scaleZ) * hatWeighted(obs.zbar, j);
    }
    // Brightness of the white spectrum (1/3 everywhere): every grid spectrum
    // is scaled to the same X' + Y' + Z'.
    double whiteSum = 0.0;
    for (int j = 0; j < N; ++j)
        whiteSum += (w.x[j] + w.y[j] + w.z[j]) / 3.0;

    const double wx = double(1.0f / 3.0f), wy = double(1.0f / 3.0f);
    table.spectra.assign(whiteIndex, std::vector<double>());
    const double families[] = {NAN, -12.0, -9.0, -6.0, -4.0, -2.0, 0.0, 2.0, 4.0, 6.0};

    auto scaled = [&](const std::array<double, N>& v) {
        double X, Y, Z;
        tristimulus(v, w, 0, X, Y, Z);
        double k = whiteSum / (X + Y + Z);
        std::vector<double> row(N);
        for (int j = 0; j < N; ++j)
            row[j] = v[j] * k;
        return row;
    };
    auto record = [&](const std::vector<double>& row, double tx, double ty) {
        double X = 0, Y = 0, Z = 0;
        for (int j = 0; j < N; ++j) {
            X += row[j] * w.x[j];
            Y += row[j] * w.y[j];
            Z += row[j] * w.z[j];
        }
        double s = X + Y + Z;
        table.worstChromaticityError =
            std::max(table.worstChromaticityError, std::hypot(X / s - tx, Y / s - ty));
    };

    // Chromaticities of the single samples (the spectral locus as the table
    // sees it), for the outer ring.
    std::vector<std::array<double, 2>> locus(N);
    for (int j = 0; j < N; ++j) {
        double s = w.x[j] + w.y[j] + w.z[j];
        locus[j] = {w.x[j] / s, w.y[j] / s};
    }

    for (int k = 0; k < spokeCount; ++k) {
        const double dx = double(spokeDx[k]), dy = double(spokeDy[k]);
        // Inner rings: smooth spectra of each family, followed out from the
        // white point along the spoke; each node keeps the candidate with the
        // lowest peak.
        for (double c0 : families) {
            double c1 = 0.0, c2 = 0.0, x0, y0;
            chromaticity(c0, c1, c2, w, 0, x0, y0);
            double px = x0, py = y0;
            for (int m = 0; m < ringCount - 1; ++m) {
                double tx = wx + double(float(ringFraction[m] * spokeDx[k]));
                double ty = wy + double(float(ringFraction[m] * spokeDy[k]));
                if (!follow(c0, c1, c2, px, py, tx, ty, w, 0, m == 0 ? 60 : 150))
                    break;
                auto candidate = scaled(shape(c0, c1, c2, 0));
                auto& row = table.spectra[64 * m + k];
                if (row.empty() ||
                    *std::max_element(candidate.begin(), candidate.end()) < *std::max_element(row.begin(), row.end()))
                    row = candidate;
                px = tx;
                py = ty;
            }
        }
        for (int m = 0; m < ringCount - 1; ++m)
            if (table.spectra[64 * m + k].empty())
                ++table.fallbackCount;
        // Outer ring: the gamut edge is the spectral locus, reached only by a
        // single sample or a blend of two neighbouring samples (or of the two
        // ends, on the line of purples).
        double tx = wx + dx, ty = wy + dy;
        int bestA = 0, bestB = 0;
        double bestT = 0.0, bestD = 1e300;
        auto consider = [&](int a, int b) {
            double ex = locus[b][0] - locus[a][0], ey = locus[b][1] - locus[a][1];
            double len2 = ex * ex + ey * ey;
            double t = len2 > 0 ? ((tx - locus[a][0]) * ex + (ty - locus[a][1]) * ey) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            double d = std::hypot(locus[a][0] + t * ex - tx, locus[a][1] + t * ey - ty);
            // Prefer the first (shortest-wavelength) segment among near ties:
            // the red end of the locus folds onto itself.
            if (d < bestD - 2e-5) {
                bestD = d;
                bestA = a;
                bestB = b;
                bestT = t;
            }
        };
        for (int j = 0; j + 1 < N; ++j)
            consider(j, j + 1);
        consider(N - 1, 0);
        std::vector<double> peak(N, 0.0);
        auto sum = [&](int j) { return w.x[j] + w.y[j] + w.z[j]; };
        peak[bestA] += (1.0 - bestT) * whiteSum / sum(bestA);
        peak[bestB] += bestT * whiteSum / sum(bestB);
        table.spectra[64 * (ringCount - 1) + k] = peak;
        record(peak, tx, ty);
    }

    // A node whose smooth fit failed is the blend of white and the outer-ring
    // spectrum of its spoke, which has its chromaticity exactly.
    for (int m = 0; m < ringCount - 1; ++m) {
        for (int k = 0; k < spokeCount; ++k) {
            auto& row = table.spectra[64 * m + k];
            double tx = wx + double(float(ringFraction[m] * spokeDx[k]));
            double ty = wy + double(float(ringFraction[m] * spokeDy[k]));
            if (row.empty()) {
                const auto& peak = table.spectra[64 * (ringCount - 1) + k];
                double rho = double(ringFraction[m]);
                row.assign(N, 0.0);
                for (int j = 0; j < N; ++j)
                    row[j] = (1.0 - rho) / 3.0 + rho * peak[j];
            }
            record(row, tx, ty);
        }
    }
    return table;
}

} // namespace resgen
