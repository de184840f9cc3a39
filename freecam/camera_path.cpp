#include "freecam/camera_path.h"

#include <immintrin.h>

#include <initializer_list>

namespace orvix::freecam {
namespace {

// At constant speed a segment takes at least the time to turn and zoom at
// these rates.
constexpr double kTurnRate = 1.5707963267948966;  // radians a second: 90 degrees
constexpr double kZoomRate = 30.0;                 // degrees a second
// How long the camera stands at a node placed where the one before it is,
// when it has nothing else to do there.
constexpr double kHoldSeconds = 0.25;
// The pace ramps up from rest over this long, and down to rest as long
// before the end; on a shorter path over the whole of it.
constexpr double kEaseSeconds = 2.0;
// No segment is shorter in time, so that none divides by nothing.
constexpr double kMinSegmentSeconds = 0.001;
// Nodes closer than this stand on one spot: the camera does not move between
// them (a tenth of a millimetre can't be seen, and a shorter segment's table
// would measure rounding).
constexpr double kSameSpotMetres = 0.0001;

struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double sqrt_of(double v) { return v > 0 ? _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v))) : 0.0; }
double norm(D3 v) { return sqrt_of(dot(v, v)); }

double abs_of(double v) { return v < 0 ? -v : v; }
double min_of(double a, double b) { return a < b ? a : b; }
double max_of(double a, double b) { return a > b ? a : b; }
double clamp_to(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
bool finite(float v) { return __builtin_isfinite(v); }

D3 position_of(const CameraView& v) { return {v.x, v.y, v.z}; }

// The centripetal knot interval: the square root of the chord's length.
double knot_interval(D3 a, D3 b) { return sqrt_of(norm(b - a)); }

// v / h, or nothing when the two points coincide (the limit of the term).
D3 over(D3 v, double h) { return h > 0 ? v * (1.0 / h) : D3{0, 0, 0}; }

// The centripetal spline's derivative at `p` per unit of knot parameter,
// from its neighbours: the same from either segment that meets there.
D3 knot_tangent(D3 prev, D3 p, D3 next) {
    double h0 = knot_interval(prev, p);
    double h1 = knot_interval(p, next);
    return over(p - prev, h0) - over(next - prev, h0 + h1) + over(next - p, h1);
}

// The derivative of a segment's spline at u.
D3 spline_derivative(D3 chord, D3 m0, D3 m1, double u) {
    return chord * (6 * u - 6 * u * u) + m0 * (3 * u * u - 4 * u + 1) + m1 * (3 * u * u - 2 * u);
}

// Metres along the spline between two parameters (five-point Gauss-Legendre).
double arc_between(D3 chord, D3 m0, D3 m1, double a, double b) {
    constexpr double x[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                             0.9061798459386640};
    constexpr double w[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                             0.2369268850561891};
    double half = (b - a) * 0.5;
    double mid = (a + b) * 0.5;
    double sum = 0;
    for (usize i = 0; i < 5; ++i) sum += w[i] * norm(spline_derivative(chord, m0, m1, mid + half * x[i]));
    return sum * half;
}

D3 spline_second_derivative(D3 chord, D3 m0, D3 m1, double u) {
    return chord * (6 - 12 * u) + m0 * (6 * u - 4) + m1 * (6 * u - 2);
}

// One segment's arc-length table, and its length. The samples crowd where
// the spline's speed changes fastest for its size (near a node the camera
// passes slowly), where an even spacing would leave the playback's speed
// off by percents.
double build_arc(PathSegment& seg, D3 chord, D3 m0, D3 m1) {
    constexpr usize kGrid = 128;
    constexpr double kDensityCap = 1000;
    double density[kGrid + 1];
    for (usize i = 0; i <= kGrid; ++i) {
        double u = static_cast<double>(i) / kGrid;
        D3 d = spline_derivative(chord, m0, m1, u);
        double speed = norm(d);
        double change = abs_of(dot(d, spline_second_derivative(chord, m0, m1, u)));
        double log_rate = speed > 0 ? change / (speed * speed) : kDensityCap;
        density[i] = 1 + min_of(log_rate, kDensityCap);
    }
    double cumulative[kGrid + 1];
    cumulative[0] = 0;
    for (usize i = 0; i < kGrid; ++i) cumulative[i + 1] = cumulative[i] + (density[i] + density[i + 1]) * 0.5;
    double u[kArcSamples + 1];
    u[0] = 0;
    u[kArcSamples] = 1;
    usize cell = 0;
    for (usize k = 1; k < kArcSamples; ++k) {
        double want = cumulative[kGrid] * static_cast<double>(k) / kArcSamples;
        while (cell + 1 < kGrid && cumulative[cell + 1] < want) ++cell;
        double span = cumulative[cell + 1] - cumulative[cell];
        double f = span > 0 ? (want - cumulative[cell]) / span : 0;
        u[k] = (static_cast<double>(cell) + clamp_to(f, 0, 1)) / kGrid;
    }

    double arc[kArcSamples + 1];
    arc[0] = 0;
    for (usize j = 0; j < kArcSamples; ++j) arc[j + 1] = arc[j] + arc_between(chord, m0, m1, u[j], u[j + 1]);
    for (usize j = 0; j <= kArcSamples; ++j) {
        seg.arc[j] = static_cast<float>(arc[j]);
        seg.arc_u[j] = static_cast<float>(u[j]);
        // The parameter's change per metre: the inverse of the spline's
        // speed, kept within three times the even rate of each interval
        // beside it, which keeps the parameter from going back (and a speed
        // of 0 finite).
        double limit = -1;
        for (usize side = 0; side < 2; ++side) {
            if ((side == 0 && j == 0) || (side == 1 && j == kArcSamples)) continue;
            usize a = side == 0 ? j - 1 : j;
            double ds = arc[a + 1] - arc[a];
            double even = ds > 0 ? 3 * (u[a + 1] - u[a]) / ds : 0;
            limit = limit < 0 ? even : min_of(limit, even);
        }
        double speed = norm(spline_derivative(chord, m0, m1, u[j]));
        double slope = speed > 0 ? 1.0 / speed : limit;
        seg.arc_slope[j] = static_cast<float>(clamp_to(slope, 0, min_of(max_of(limit, 0), 1.0e30)));
    }
    return arc[kArcSamples];
}

// The slope at a knot of a curve through values that the secants on either
// side join: the three-point estimate, 0 where the curve turns back, and at
// most three times the smaller secant, so that neither segment overshoots.
double shared_rate(double left, double right, double left_seconds, double right_seconds) {
    if (left * right <= 0) return 0;
    double m = (right_seconds * left + left_seconds * right) / (left_seconds + right_seconds);
    double cap = 3 * min_of(abs_of(left), abs_of(right));
    return m > 0 ? min_of(m, cap) : max_of(m, -cap);
}

// The slope at an open end, for a curve bending no more there than next to it.
double end_rate(double secant, double inner) {
    if (secant == 0) return 0;
    double m = (3 * secant - inner) / 2;
    if (m * secant <= 0) return 0;
    double cap = 3 * abs_of(secant);
    return m > 0 ? min_of(m, cap) : max_of(m, -cap);
}

double harmonic(double a, double b) { return a + b > 0 ? 2 * a * b / (a + b) : 0; }

// The pace from rest: progress in seconds, `t` seconds into a ramp of `r`.
double ease_in(double t, double r) {
    double x = t / r;
    return r * x * x * x * (1 - 0.5 * x);
}

// The ramp time at which the progress `n` is reached.
double ease_in_time(double n, double r) {
    double lo = 0, hi = r;
    for (int i = 0; i < 100; ++i) {
        double mid = (lo + hi) * 0.5;
        if (ease_in(mid, r) < n)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) * 0.5;
}

// Seconds of progress, before easing, at clock time t.
double progress_at(const PublishedPath& p, double t) {
    if (!(t > 0)) return 0;
    double r = p.ramp;
    double n = p.seconds;
    if (p.loop) {
        double at = t < r ? ease_in(t, r) : t - r * 0.5;
        double laps = at / n;
        if (!(laps < 1.0e15)) return 0;
        at -= static_cast<double>(static_cast<i64>(laps)) * n;
        return at < 0 ? 0 : at >= n ? 0 : at;
    }
    if (t >= n + r) return n;
    if (t < r) return ease_in(t, r);
    if (t > n) return n - ease_in(n + r - t, r);
    return t - r * 0.5;
}

CameraView knot_view(const PathKnot& k) {
    CameraView v;
    v.x = k.position[0];
    v.y = k.position[1];
    v.z = k.position[2];
    v.yaw = k.angle[0];
    v.pitch = k.angle[1];
    v.roll = k.angle[2];
    v.fov = k.angle[3];
    return v;
}

// The segment's parameter `metres` along it.
float parameter_at(const PathSegment& seg, float metres) {
    usize lo = 0;
    usize hi = kArcSamples;
    while (hi - lo > 1) {
        usize mid = (lo + hi) / 2;
        if (seg.arc[mid] <= metres)
            lo = mid;
        else
            hi = mid;
    }
    float ds = seg.arc[lo + 1] - seg.arc[lo];
    float du = seg.arc_u[lo + 1] - seg.arc_u[lo];
    float v = ds > 0 ? clampf((metres - seg.arc[lo]) / ds, 0.0f, 1.0f) : 0.0f;
    float h01 = v * v * (3 - 2 * v);
    float h10 = v * (1 - v) * (1 - v);
    float h11 = v * v * (v - 1);
    return seg.arc_u[lo] + h01 * du + ds * (h10 * seg.arc_slope[lo] + h11 * seg.arc_slope[lo + 1]);
}

}  // namespace

std::optional<CameraView> path_node(const CameraView& view) {
    if (!usable(view)) return std::nullopt;
    for (float c : {view.x, view.y, view.z})
        if (c < -kPathCoordinateLimit || c > kPathCoordinateLimit) return std::nullopt;
    CameraView n = view;
    n.yaw = wrap_angle(view.yaw);
    n.roll = wrap_angle(view.roll);
    n.pitch = clampf(view.pitch, -kPitchLimit, kPitchLimit);
    n.fov = clampf(view.fov, kFovMin, kFovMax);
    return n;
}

bool add_node(CameraPath& path, const CameraView& view) {
    if (path.count >= kMaxPathNodes) return false;
    std::optional<CameraView> node = path_node(view);
    if (!node) return false;
    path.nodes[path.count++] = *node;
    return true;
}

bool remove_last_node(CameraPath& path) {
    if (path.count == 0) return false;
    path.nodes[--path.count] = CameraView{};
    return true;
}

void clear_nodes(CameraPath& path) {
    for (CameraView& n : path.nodes) n = CameraView{};
    path.count = 0;
}

void build_path(const CameraPath& path, PublishedPath& out) {
    out = PublishedPath{};
    u32 n = path.count < kMaxPathNodes ? path.count : static_cast<u32>(kMaxPathNodes);
    CameraView nodes[kMaxPathNodes];
    for (u32 i = 0; i < n; ++i) {
        std::optional<CameraView> node = path_node(path.nodes[i]);
        if (!node) return;
        nodes[i] = *node;
    }
    if (n == 0) return;
    const PathTiming& timing = path.timing;
    bool loop = timing.loop && n >= 2;
    u32 segs = n < 2 ? 0 : loop ? n : n - 1;
    out.node_count = n;
    out.segment_count = segs;
    out.loop = loop ? 1 : 0;
    out.ease = timing.ease ? 1 : 0;

    for (u32 k = 0; k <= segs; ++k) {
        const CameraView& v = nodes[k % n];
        PathKnot& knot = out.knots[k];
        knot.position[0] = v.x;
        knot.position[1] = v.y;
        knot.position[2] = v.z;
        knot.angle[0] = v.yaw;
        knot.angle[1] = v.pitch;
        knot.angle[2] = v.roll;
        knot.angle[3] = v.fov;
    }
    if (segs == 0) return;

    // Position: the spline's tangents at every knot, an open path's ends
    // reflected, a loop's neighbours taken round.
    D3 tangent[kMaxPathNodes + 1];
    for (u32 k = 0; k <= segs; ++k) {
        u32 i = k % n;
        D3 p = position_of(nodes[i]);
        D3 prev, next;
        if (loop) {
            prev = position_of(nodes[(i + n - 1) % n]);
            next = position_of(nodes[(i + 1) % n]);
        } else {
            prev = i > 0 ? position_of(nodes[i - 1]) : p * 2 - position_of(nodes[1]);
            next = i + 1 < n ? position_of(nodes[i + 1]) : p * 2 - position_of(nodes[n - 2]);
        }
        tangent[k] = knot_tangent(prev, p, next);
    }

    double length[kMaxPathNodes];
    double turn[kMaxPathNodes];
    double zoom[kMaxPathNodes];
    double total_length = 0;
    for (u32 i = 0; i < segs; ++i) {
        PathSegment& seg = out.segments[i];
        const PathKnot& a = out.knots[i];
        const PathKnot& b = out.knots[i + 1];
        seg.delta[0] = wrap_angle(b.angle[0] - a.angle[0]);
        seg.delta[1] = b.angle[1] - a.angle[1];
        seg.delta[2] = wrap_angle(b.angle[2] - a.angle[2]);
        seg.delta[3] = b.angle[3] - a.angle[3];
        turn[i] = max_of(max_of(abs_of(seg.delta[0]), abs_of(seg.delta[1])), abs_of(seg.delta[2]));
        zoom[i] = abs_of(seg.delta[3]);

        D3 p0 = position_of(nodes[i]);
        D3 p1 = position_of(nodes[(i + 1) % n]);
        double h = knot_interval(p0, p1);
        D3 m0 = tangent[i] * h;
        D3 m1 = tangent[i + 1] * h;
        const D3 m[2] = {m0, m1};
        for (usize e = 0; e < 2; ++e) {
            seg.tangent[e][0] = static_cast<float>(m[e].x);
            seg.tangent[e][1] = static_cast<float>(m[e].y);
            seg.tangent[e][2] = static_cast<float>(m[e].z);
        }
        // The table is built from the tangents as they are stored, so that it
        // measures the curve that is played.
        D3 m0f = {seg.tangent[0][0], seg.tangent[0][1], seg.tangent[0][2]};
        D3 m1f = {seg.tangent[1][0], seg.tangent[1][1], seg.tangent[1][2]};
        D3 p0f = {a.position[0], a.position[1], a.position[2]};
        D3 p1f = {b.position[0], b.position[1], b.position[2]};
        length[i] = norm(p1f - p0f) < kSameSpotMetres ? 0 : build_arc(seg, p1f - p0f, m0f, m1f);
        seg.length = static_cast<float>(length[i]);
        // What the playback measures with: its float form.
        length[i] = seg.length;
        total_length += length[i];
    }

    // Timing: each segment's duration and the speed along the spline at each
    // knot, one speed for both segments that meet there.
    double duration[kMaxPathNodes];
    double speed[kMaxPathNodes + 1];
    // The segments before and after knot k; -1 for none.
    auto before = [&](u32 k) -> i64 { return k > 0 ? i64{k} - 1 : loop ? i64{segs} - 1 : -1; };
    auto after = [&](u32 k) -> i64 { return k < segs ? i64{k} : loop ? 0 : -1; };
    if (timing.mode == PathTimingMode::constant_speed) {
        double v = finite(timing.speed) ? clamp_to(timing.speed, kPathSpeedMin, kPathSpeedMax) : 3.0;
        double allowed[kMaxPathNodes];
        for (u32 i = 0; i < segs; ++i) {
            double a = length[i] > 0 ? v : 0;
            if (turn[i] > 0) a = min_of(a, length[i] * kTurnRate / turn[i]);
            if (zoom[i] > 0) a = min_of(a, length[i] * kZoomRate / zoom[i]);
            allowed[i] = a;
        }
        for (u32 k = 0; k <= segs; ++k) {
            i64 l = before(k), r = after(k);
            double s = v;
            if (l >= 0) s = min_of(s, allowed[l]);
            if (r >= 0) s = min_of(s, allowed[r]);
            speed[k] = s;
        }
        for (u32 i = 0; i < segs; ++i) {
            double ends = speed[i] + speed[i + 1];
            // Speeds that change evenly along the segment cover it in this
            // time; with the camera at rest at both ends, it eases from one
            // to the other no faster than the speed, and takes its time for
            // what it turns and zooms.
            //
            // A long segment between two that hold the camera almost still
            // would crawl at their speed for ages: it takes no longer than it
            // would from rest to rest at twice its mean speed, speeding up
            // between its ends, never past the path's speed.
            double own = max_of(max_of(turn[i] / kTurnRate, zoom[i] / kZoomRate), kHoldSeconds);
            duration[i] = ends > 0 ? min_of(2 * length[i] / ends, max_of(2 * length[i] / v, own))
                                   : max_of(1.5 * length[i] / v, own);
        }
    } else {
        double d = finite(timing.segment_seconds)
                       ? clamp_to(timing.segment_seconds, kSegmentSecondsMin, kSegmentSecondsMax)
                       : 3.0;
        double mean[kMaxPathNodes];
        for (u32 i = 0; i < segs; ++i) {
            duration[i] = d;
            mean[i] = length[i] / d;
        }
        for (u32 k = 0; k <= segs; ++k) {
            i64 l = before(k), r = after(k);
            speed[k] = l >= 0 && r >= 0 ? harmonic(mean[l], mean[r]) : l >= 0 ? mean[l] : mean[r];
        }
    }
    double time = 0;
    for (u32 i = 0; i < segs; ++i) {
        duration[i] = max_of(duration[i], kMinSegmentSeconds);
        PathSegment& seg = out.segments[i];
        seg.duration = static_cast<float>(duration[i]);
        duration[i] = seg.duration;
        for (usize e = 0; e < 2; ++e) {
            double s = speed[i + e];
            seg.pace[e] = length[i] > 0 ? static_cast<float>(clamp_to(s * duration[i] / length[i], 0, 3)) : 0.0f;
        }
        out.knots[i].time = time;
        time += duration[i];
    }
    out.knots[segs].time = time;
    out.seconds = time;
    out.length = static_cast<float>(total_length);
    out.ramp = timing.ease ? min_of(kEaseSeconds, time) : 0;

    // Yaw, pitch, roll and field of view: one rate at each knot.
    for (usize c = 0; c < 4; ++c) {
        auto secant = [&](i64 i) { return out.segments[i].delta[c] / duration[i]; };
        double rate[kMaxPathNodes + 1];
        for (u32 k = 0; k <= segs; ++k) {
            i64 l = before(k), r = after(k);
            if (l >= 0 && r >= 0) rate[k] = shared_rate(secant(l), secant(r), duration[l], duration[r]);
        }
        if (!loop) {
            if (segs == 1) {
                rate[0] = rate[1] = secant(0);
            } else {
                rate[0] = end_rate(secant(0), rate[1]);
                rate[segs] = end_rate(secant(segs - 1), rate[segs - 1]);
            }
        }
        for (u32 k = 0; k <= segs; ++k) out.knots[k].rate[c] = static_cast<float>(rate[k]);
    }
}

CameraView pose_at(const PublishedPath& p, double t) {
    u32 segs = p.segment_count;
    // (A form that `build_path` could not have made is no path either.)
    if (p.node_count == 0 || p.node_count > kMaxPathNodes || segs > p.node_count) return CameraView{};
    if (segs == 0) return knot_view(p.knots[0]);
    double at = progress_at(p, t);
    if (!p.loop && at >= p.seconds) return knot_view(p.knots[segs]);

    u32 lo = 0;
    u32 hi = segs;
    while (hi - lo > 1) {
        u32 mid = (lo + hi) / 2;
        if (p.knots[mid].time <= at)
            lo = mid;
        else
            hi = mid;
    }
    const PathSegment& seg = p.segments[lo];
    const PathKnot& a = p.knots[lo];
    const PathKnot& b = p.knots[lo + 1];
    float w = clampf(static_cast<float>((at - a.time) / seg.duration), 0.0f, 1.0f);
    float h01 = w * w * (3 - 2 * w);
    float h10 = w * (1 - w) * (1 - w);
    float h11 = w * w * (w - 1);

    float angle[4];
    for (usize c = 0; c < 4; ++c)
        angle[c] = a.angle[c] + h01 * seg.delta[c] + seg.duration * (h10 * a.rate[c] + h11 * b.rate[c]);

    CameraView v;
    if (seg.length > 0) {
        float progress = clampf(h01 + h10 * seg.pace[0] + h11 * seg.pace[1], 0.0f, 1.0f);
        float u = parameter_at(seg, progress * seg.length);
        float g01 = u * u * (3 - 2 * u);
        float g10 = u * (1 - u) * (1 - u);
        float g11 = u * u * (u - 1);
        // Weighted so that u = 0 and u = 1 give the nodes' own coordinates.
        float g00 = 1 - g01;
        float pos[3];
        for (usize c = 0; c < 3; ++c)
            pos[c] = g00 * a.position[c] + g01 * b.position[c] + g10 * seg.tangent[0][c] + g11 * seg.tangent[1][c];
        v.x = pos[0];
        v.y = pos[1];
        v.z = pos[2];
    } else {
        v.x = a.position[0];
        v.y = a.position[1];
        v.z = a.position[2];
    }
    v.yaw = wrap_angle(angle[0]);
    v.pitch = clampf(angle[1], -kPitchLimit, kPitchLimit);
    v.roll = wrap_angle(angle[2]);
    v.fov = clampf(angle[3], kFovMin, kFovMax);
    return v;
}

double node_time(const PublishedPath& p, u32 index) {
    if (index >= p.node_count || index > p.segment_count || p.node_count > kMaxPathNodes) return 0;
    double at = p.knots[index].time;
    double r = p.ramp;
    if (r <= 0) return at;
    if (at <= r * 0.5) return ease_in_time(at, r);
    if (p.loop || at <= p.seconds - r * 0.5) return at + r * 0.5;
    return p.seconds + r - ease_in_time(p.seconds - at, r);
}

double play_seconds(const PublishedPath& p) {
    if (p.segment_count == 0) return 0;
    return p.loop ? p.seconds : p.seconds + p.ramp;
}

bool finished(const PublishedPath& p, double t) {
    if (p.segment_count == 0) return true;
    return !p.loop && t >= p.seconds + p.ramp;
}

}  // namespace orvix::freecam
