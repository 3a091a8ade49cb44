// gen_listing: writes a synthetic frequency-response output listing to stdout.
//
// The listing imitates what a finite-element solver prints for a base-driven
// frequency-response run: a job echo, a real eigenvalue table, then complex
// response vectors for every point at every excitation frequency, and the close
// of the run.  It is meant as input for exercising vandorak, at any size.
//
// Two layouts:
//   classic       the layout vandorak was first written for: no carriage control,
//                 acceleration (and displacement) vectors in magnitude/phase form,
//                 numeric point type, a closing run summary.
//   sort1, sort2  the layout the Nastran-family solvers print: carriage control in
//                 column 1 ('1' page header, '0' subcase line and first line of
//                 each record), six 15-column fields from column 27, '0.0' for
//                 exact zeros, pages of at most --page-lines lines with the whole
//                 block header repeated on each, '* * * END OF JOB * * *' at the
//                 end.  Every block starts a new page.  sort1 prints one block per
//                 frequency ('FREQUENCY =' above the title, records start with the
//                 point id: grid points, then scalar points); sort2 one block per
//                 point ('POINT-ID =' above the title, records start with the
//                 frequency).  Blocks come in the order subcase, solution set, kind
//                 (as listed in --kinds), then frequency (sort1) or point (sort2).
//
// Usage:
//   gen_listing [--layout classic|sort1|sort2] [--nodes N] [--freqs F] [--modes M]
//               [--seed S] [--fmin HZ] [--fmax HZ] [--no-displacement] [--truth FILE]
//               [--form mag-phase|real-imag] [--kinds LIST] [--subcases K]
//               [--scalar-points K] [--solution-set] [--page-lines L] [--crlf]
//               [--sdof FN,Q [--sdof FN,Q [--sdof FN,Q]]] [--gravity G] [--grid FMIN,FMAX,STEP]
//
//   defaults: --layout classic --nodes 4 --freqs 150 --modes 5 (at most 2000) --seed 1 --fmin 5
//             --fmax 2000; for sort1 and sort2 also --form mag-phase --kinds acc,dis
//             --subcases 1 --scalar-points 0 --page-lines 55
//
//   --no-displacement  leaves out the displacement vectors (dis from --kinds).
//   --truth FILE       also writes every record of every complex block as CSV:
//                      listing_line,kind,solution_set,subcase,point,type,
//                      frequency_hz,T1,T2,T3,R1,R2,R3 -- the 1-based line of the
//                      record's first line, and the frequency and magnitudes as
//                      printed, read back (for REAL/IMAGINARY sqrt(re^2 + im^2) of
//                      the printed parts), with %.17g; T2..R3 empty for one-value
//                      points.  type is the TYPE as printed (1 in classic).
//   The rest need --layout sort1 or sort2:
//   --form             MAGNITUDE/PHASE (phases 0 <= p < 360) or REAL/IMAGINARY.
//   --kinds LIST       comma list of acc, vel, dis: the vectors printed, in order.
//   --subcases K       K subcases one after another; subcase k > 1 scales the
//                      responses by a seeded factor and names it in its label.
//   --scalar-points K  K scalar points (TYPE S, one value) after the grid points.
//   --solution-set     also prints (SOLUTION SET) displacement blocks: modal
//                      coordinates, TYPE M, ids are mode numbers, one value.
//   --page-lines L     lines per page, L >= 10.
//   --crlf             CR LF line ends and lines padded with blanks to column 132.
//   --fmin 0           allowed there: the frequencies are then evenly spaced from
//                      0 to fmax, and the modes are placed as for fmin = fmax/400.
//   These work in every layout:
//   --grid FMIN,FMAX,STEP  excitation frequencies FMIN + k*STEP, k = 0, 1, ..., while
//                      <= FMAX*(1 + 1e-12), instead of --freqs, --fmin and --fmax (a
//                      usage error with any of them); FMIN 0 only in sort1 and sort2.
//                      The modal model places its modes as it would for --fmin FMIN
//                      --fmax FMAX.
//   --sdof FN,Q        exact single-degree-of-freedom base drive instead of the modal
//                      model: every grid point's translational acceleration is G*T(f),
//                      |T|^2 = (1 + (2 zeta r)^2) / ((1 - r^2)^2 + (2 zeta r)^2),
//                      r = f / FN, zeta = 1 / (2Q), with the phase of
//                      T = (1 + j 2 zeta r) / (1 - r^2 + j 2 zeta r).  Given once, T1, T2
//                      and T3 all follow it; given K = 2 or 3 times, component Tc
//                      (c = 1, 2, 3) follows the ((c - 1) mod K + 1)-th: --sdof 100,10
//                      --sdof 250,20 drives T1 and T3 with the first, T2 with the
//                      second.  One FN may not come with two values of Q.  Every
//                      rotational acceleration is 1e-3 rad/s^2 at phase 0.  Velocity
//                      and displacement are those of that harmonic acceleration a,
//                      a / jw and -a / w^2 (w = 2 pi f): magnitudes |T| G / w and
//                      |T| G / w^2, i.e. absolute motion, not relative to the base;
//                      at 0 Hz velocity is 0 and displacement the static deflection
//                      relative to the base, -G / (2 pi FN)^2 (0 for rotations).
//                      Scalar points follow T1's curve.  The eigenvalue table has
//                      one mode at each distinct FN, ascending (--modes is a usage
//                      error); their solution-set coordinates are the relative
//                      displacement -G / ((2 pi FN)^2 (1 - r^2 + j 2 zeta r)).  No
//                      component is held, and subcase factors are rounded to the 4
//                      decimals their labels show.  The seed draws only the point
//                      ids.  The case control echo names each curve in a '$' line.
//   --gravity G        the base input G of --sdof, in the listing's units (needs
//                      --sdof); default 386 (in/s^2, so that dividing by 386 gives
//                      |T| in g exactly); 9806.65 for mm/s^2, 9.80665 for m/s^2.
//   Magnitudes are printed as %13.6E (7 significant digits), in every layout.
//
// Without --grid, excitation frequencies are log-spaced from fmin to fmax.
// Without --sdof, the response is a sum of damped modal contributions on top of
// a constant 1 g base input, with mode frequencies, damping and participation
// weights drawn from the seed; a seed gives the same model in every layout.
// Velocity and displacement follow from the acceleration (a / jw, -a / w^2); at
// 0 Hz, where the base's own motion is unbounded, they are the response relative
// to the base (zero velocity, static deflection).  In sort1 and sort2 some grid
// components are held: they print exact zeros.  Random numbers come straight
// from std::mt19937 (whose sequence is fixed by the standard), never from the
// library distributions, so a given seed gives the same bytes with any standard
// library.
//
// Exit status: 0 on success, 1 on a write error, 2 on bad arguments.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tool_arguments.h"

namespace {

constexpr double kG = 386.09;        // 1 g in in/s^2
constexpr double kRotLength = 40.0;  // in; turns rotational weights into rad/s^2
constexpr double kFloor = 1e-12;     // keeps every printed magnitude positive
constexpr double kTwoPi = 2.0 * std::numbers::pi;

const char* const kHeader =
    "   VANDORAK SAMPLE  BASE-DRIVEN BRACKET        DECEMBER 11, 2026"
    "   NE/NASTRAN        PAGE %5d\n";

const char* const kUsage =
    "usage: gen_listing [--layout classic|sort1|sort2] [--nodes N] [--freqs F] [--modes M]\n"
    "                   [--seed S] [--fmin HZ] [--fmax HZ] [--no-displacement] [--truth FILE]\n"
    "                   [--form mag-phase|real-imag] [--kinds acc,vel,dis] [--subcases K]\n"
    "                   [--scalar-points K] [--solution-set] [--page-lines L] [--crlf]\n"
    "                   [--sdof FN,Q [--sdof FN,Q [--sdof FN,Q]]] [--gravity G] [--grid FMIN,FMAX,STEP]\n";

enum class Layout { classic, sort1, sort2 };
enum class Kind { acc, vel, dis };

struct KindText {
    const char* name;   // in the truth file
    const char* echo;   // in the case control echo
    const char* title;
    std::size_t title_column;
};

constexpr KindText kKindText[] = {
    {"acc", "ACCELERATION", "C O M P L E X   A C C E L E R A T I O N   V E C T O R", 40},
    {"vel", "VELOCITY", "C O M P L E X   V E L O C I T Y   V E C T O R", 44},
    {"dis", "DISPLACEMENT", "C O M P L E X   D I S P L A C E M E N T   V E C T O R", 40},
};

const KindText& text_of(Kind k) { return kKindText[static_cast<int>(k)]; }

// One single-degree-of-freedom base-drive curve (--sdof FN,Q).
struct Sdof {
    double fn;  // Hz
    double q;   // amplification factor, zeta = 1 / (2Q)
};

struct Options {
    long long nodes = 4;
    long long freqs = 150;
    long long modes = 5;
    unsigned long long seed = 1;
    double fmin = 5.0;
    double fmax = 2000.0;
    bool displacement = true;
    const char* truth = nullptr;

    Layout layout = Layout::classic;
    bool real_imaginary = false;
    std::vector<Kind> kinds{Kind::acc, Kind::dis};
    long long subcases = 1;
    long long scalar_points = 0;
    bool solution_set = false;
    long long page_lines = 55;
    bool crlf = false;
    const char* family_option = nullptr;  // the first option given that classic does not take

    std::vector<Sdof> sdof;               // --sdof, in the order given (at most 3)
    double gravity = 386.0;               // --gravity: the --sdof curves' input in listing units
    bool gravity_given = false;
    double grid_step = 0.0;               // > 0 with --grid, which then sets fmin, fmax and freqs
    const char* spacing_option = nullptr; // the first of --freqs, --fmin, --fmax given
    bool modes_given = false;
};

using vandorak::tools::parse_int;
using vandorak::tools::usage_error;

// A frequency in Hz, 0 < HZ <= 1e7; 0 itself too when allow_zero (checked against the layout later).
double parse_hz(std::string_view opt, const char* text, bool allow_zero) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    const bool zero = allow_zero && v == 0.0;
    if (*text == '\0' || *end != '\0' || !std::isfinite(v) || (v <= 0.0 && !zero) || v > 1e7)
        usage_error("%.*s expects a frequency in Hz (%s HZ <= 1e7), got '%s'",
                    static_cast<int>(opt.size()), opt.data(), allow_zero ? "0 <=" : "0 <", text);
    return zero ? 0.0 : v;
}

std::vector<Kind> parse_kinds(const char* text) {
    std::vector<Kind> kinds;
    std::string_view rest(text);
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        Kind k;
        if (name == "acc") k = Kind::acc;
        else if (name == "vel") k = Kind::vel;
        else if (name == "dis") k = Kind::dis;
        else usage_error("--kinds expects a comma list of acc, vel and dis, got '%s'", text);
        if (std::find(kinds.begin(), kinds.end(), k) != kinds.end())
            usage_error("--kinds names %.*s twice in '%s'", static_cast<int>(name.size()), name.data(), text);
        kinds.push_back(k);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return kinds;
}

// Splits a comma list of exactly n numbers; each must be finite.
void parse_numbers(std::string_view opt, const char* text, const char* shape, double* v, int n) {
    const char* p = text;
    for (int k = 0; k < n; ++k) {
        char* end = nullptr;
        v[k] = std::strtod(p, &end);
        const char expected = k + 1 < n ? ',' : '\0';
        if (end == p || *end != expected || !std::isfinite(v[k]) || std::isspace(static_cast<unsigned char>(*p)))
            usage_error("%.*s expects %s, got '%s'", static_cast<int>(opt.size()), opt.data(), shape, text);
        p = end + 1;
    }
}

// --sdof FN,Q: 0 < FN <= 1e7 Hz, 0 < Q <= 1e6.
Sdof parse_sdof(const char* text) {
    double v[2];
    parse_numbers("--sdof", text, "FN,Q (a natural frequency in Hz and an amplification factor)", v, 2);
    if (!(v[0] > 0.0) || v[0] > 1e7)
        usage_error("--sdof expects a natural frequency 0 < FN <= 1e7 Hz, got '%s'", text);
    if (!(v[1] > 0.0) || v[1] > 1e6) usage_error("--sdof expects an amplification factor 0 < Q <= 1e6, got '%s'", text);
    return {v[0], v[1]};
}

// The points of --grid: fmin + k * step, k = 0, 1, ..., while <= fmax * (1 + 1e-12).
std::vector<double> grid_points(double fmin, double fmax, double step) {
    std::vector<double> f;
    const double limit = fmax * (1.0 + 1e-12);
    for (long long k = 0;; ++k) {
        const double v = fmin + static_cast<double>(k) * step;
        if (v > limit) break;
        if (k == 100000) usage_error("--grid gives more than 100000 frequencies");
        f.push_back(v);
    }
    return f;
}

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a(argv[i]);
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--no-displacement") {
            o.displacement = false;
            continue;
        }
        const bool family_flag = a == "--solution-set" || a == "--crlf";
        const bool family_valued = a == "--form" || a == "--kinds" || a == "--subcases" ||
                                   a == "--scalar-points" || a == "--page-lines";
        if ((family_flag || family_valued) && o.family_option == nullptr) o.family_option = argv[i];
        if (a == "--solution-set") {
            o.solution_set = true;
            continue;
        }
        if (a == "--crlf") {
            o.crlf = true;
            continue;
        }
        bool known = a == "--nodes" || a == "--freqs" || a == "--modes" || a == "--seed" || a == "--fmin" ||
                     a == "--fmax" || a == "--layout" || a == "--truth" || a == "--sdof" || a == "--gravity" ||
                     a == "--grid" || family_valued;
        if (!known) usage_error("unknown argument '%s'", argv[i]);
        if (i + 1 >= argc) usage_error("%s needs a value", argv[i]);
        const char* v = argv[++i];
        if ((a == "--freqs" || a == "--fmin" || a == "--fmax") && o.spacing_option == nullptr)
            o.spacing_option = argv[i - 1];
        if (a == "--modes") o.modes_given = true;
        if (a == "--nodes") o.nodes = parse_int(a, v, 1, 99900);
        else if (a == "--freqs") o.freqs = parse_int(a, v, 1, 100000);
        else if (a == "--modes") o.modes = parse_int(a, v, 1, 2000);
        else if (a == "--seed") o.seed = static_cast<unsigned long long>(parse_int(a, v, 0, 4294967295LL));
        else if (a == "--fmin") o.fmin = parse_hz(a, v, true);
        else if (a == "--fmax") o.fmax = parse_hz(a, v, false);
        else if (a == "--truth") o.truth = v;
        else if (a == "--sdof") {
            if (o.sdof.size() == 3) usage_error("--sdof may be given at most 3 times (T1, T2, T3)");
            o.sdof.push_back(parse_sdof(v));
        } else if (a == "--gravity") {
            char* end = nullptr;
            o.gravity = std::strtod(v, &end);
            if (*v == '\0' || *end != '\0' || !std::isfinite(o.gravity) || !(o.gravity > 0.0))
                usage_error("--gravity expects a positive number, got '%s'", v);
            o.gravity_given = true;
        } else if (a == "--grid") {
            double g[3];
            parse_numbers(a, v, "FMIN,FMAX,STEP in Hz", g, 3);
            if (g[0] < 0.0 || g[0] > 1e7 || !(g[1] > 0.0) || g[1] > 1e7 || !(g[2] > 0.0))
                usage_error("--grid expects 0 <= FMIN < FMAX <= 1e7 and STEP > 0, got '%s'", v);
            if (!(g[1] > g[0])) usage_error("--grid expects FMAX greater than FMIN, got '%s'", v);
            o.fmin = g[0] == 0.0 ? 0.0 : g[0];
            o.fmax = g[1];
            o.grid_step = g[2];
        }
        else if (a == "--subcases") o.subcases = parse_int(a, v, 1, 999);
        else if (a == "--scalar-points") o.scalar_points = parse_int(a, v, 0, 99900);
        else if (a == "--page-lines") o.page_lines = parse_int(a, v, 10, 1000000000);
        else if (a == "--kinds") o.kinds = parse_kinds(v);
        else if (a == "--layout") {
            std::string_view s(v);
            if (s == "classic") o.layout = Layout::classic;
            else if (s == "sort1") o.layout = Layout::sort1;
            else if (s == "sort2") o.layout = Layout::sort2;
            else usage_error("--layout expects classic, sort1 or sort2, got '%s'", v);
        } else {  // --form
            std::string_view s(v);
            if (s == "mag-phase") o.real_imaginary = false;
            else if (s == "real-imag") o.real_imaginary = true;
            else usage_error("--form expects mag-phase or real-imag, got '%s'", v);
        }
    }
    if (o.grid_step > 0.0 && o.spacing_option != nullptr)
        usage_error("--grid cannot be used with %s: it gives the frequencies itself", o.spacing_option);
    if (o.layout == Layout::classic) {
        if (o.family_option != nullptr) usage_error("%s needs --layout sort1 or sort2", o.family_option);
        if (o.fmin == 0.0)
            usage_error(o.grid_step > 0.0 ? "--grid from 0 Hz needs --layout sort1 or sort2"
                                          : "--fmin 0 needs --layout sort1 or sort2");
    }
    if (o.gravity_given && o.sdof.empty()) usage_error("--gravity needs --sdof");
    if (!o.sdof.empty()) {
        if (o.modes_given) usage_error("--modes cannot be used with --sdof: each distinct FN is a mode");
        std::vector<double> fns;
        for (const Sdof& s : o.sdof) {
            for (const Sdof& t : o.sdof)
                if (t.fn == s.fn && t.q != s.q) usage_error("--sdof gives FN %.9g with two values of Q", s.fn);
            if (std::find(fns.begin(), fns.end(), s.fn) == fns.end()) fns.push_back(s.fn);
        }
        o.modes = static_cast<long long>(fns.size());
    }
    if (o.grid_step > 0.0) o.freqs = static_cast<long long>(grid_points(o.fmin, o.fmax, o.grid_step).size());
    if (!(o.fmax > o.fmin)) usage_error("--fmax (%g) must be greater than --fmin (%g)", o.fmax, o.fmin);
    if (!o.displacement) std::erase(o.kinds, Kind::dis);
    if (o.kinds.empty()) usage_error("--no-displacement leaves no kind of vector to print");
    if (o.nodes + o.scalar_points > 99900)
        usage_error("--nodes and --scalar-points together may not pass 99900 points");
    return o;
}

// Uniform double in [0, 1) with 53 random bits built from two raw mt19937 words.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : mt_(seed) {}
    double uniform() {
        std::uint64_t a = mt_() >> 5;  // 27 bits
        std::uint64_t b = mt_() >> 6;  // 26 bits
        return static_cast<double>((a << 26) | b) * (1.0 / 9007199254740992.0);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance(double p) { return uniform() < p; }

private:
    std::mt19937 mt_;
};

// Buffered writer: one snprintf or copy per line into a big buffer, fwrite when
// full.  Counts the lines it has been given.
class Out {
public:
    Out(std::FILE* file, const char* name) : file_(file), name_(name), buf_(1 << 22) {}
    ~Out() { flush(); }
    [[gnu::format(printf, 2, 3)]] void line(const char* fmt, ...) {
        if (buf_.size() - used_ < 512) flush();
        std::va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf_.data() + used_, buf_.size() - used_, fmt, ap);
        va_end(ap);
        if (n < 0 || static_cast<std::size_t>(n) >= buf_.size() - used_) {
            std::fputs("gen_listing: internal formatting error\n", stderr);
            std::exit(1);
        }
        const char* p = buf_.data() + used_;
        lines_ += static_cast<std::uint64_t>(std::count(p, p + n, '\n'));
        used_ += static_cast<std::size_t>(n);
    }
    void text(const char* s) { line("%s", s); }
    // Writes s[0, n) blank-padded to width characters, then the line end.
    void put_line(const char* s, std::size_t n, std::size_t width, bool crlf) {
        if (buf_.size() - used_ < n + width + 2) flush();
        char* p = buf_.data() + used_;
        std::memcpy(p, s, n);
        if (width > n) {
            std::memset(p + n, ' ', width - n);
            n = width;
        }
        if (crlf) p[n++] = '\r';
        p[n++] = '\n';
        used_ += n;
        ++lines_;
    }
    std::uint64_t lines() const { return lines_; }
    void flush() {
        if (used_ == 0) return;
        if (std::fwrite(buf_.data(), 1, used_, file_) != used_ || std::fflush(file_) != 0) {
            if (name_ == nullptr) std::fputs("gen_listing: write error\n", stderr);
            else std::fprintf(stderr, "gen_listing: cannot write %s: %s\n", name_, std::strerror(errno));
            std::exit(1);
        }
        used_ = 0;
    }

private:
    std::FILE* file_;
    const char* name_;  // for messages; null for standard output
    std::vector<char> buf_;
    std::size_t used_ = 0;
    std::uint64_t lines_ = 0;
};

struct Mode {
    double fn;    // Hz
    double zeta;  // fraction of critical damping
};

// Model: per node and component (T1 T2 T3 R1 R2 R3), one participation weight per mode;
// or, with --sdof, the exact single-degree-of-freedom curves (and no weights).
struct Model {
    std::vector<Mode> modes;
    std::vector<int> ids;
    std::vector<double> w;    // [node][component][mode]
    std::vector<Sdof> sdof;   // with --sdof: component c < 3 follows sdof[c % sdof.size()]
    double gravity = kG;      // the base input in listing units (--gravity with --sdof)
    const Sdof& curve(int comp) const { return sdof[static_cast<std::size_t>(comp) % sdof.size()]; }
    double weight(std::size_t node, int comp, std::size_t mode) const {
        return w[(node * 6 + static_cast<std::size_t>(comp)) * modes.size() + mode];
    }
};

// Ascending ids from 101 with seeded gaps; the gap bound keeps the last id <= 100000.
std::vector<int> draw_ids(long long nodes, Rng& rng) {
    std::vector<int> ids;
    const int max_gap = static_cast<int>(std::clamp<long long>(99899 / nodes, 1, 10));
    int id = 101;
    for (long long n = 0; n < nodes; ++n) {
        ids.push_back(id);
        id += 1 + static_cast<int>(rng.uniform() * max_gap) % max_gap;
    }
    return ids;
}

Model build_model(const Options& o, Rng& rng) {
    Model m;
    const auto nm = static_cast<std::size_t>(o.modes);
    const auto nn = static_cast<std::size_t>(o.nodes);

    if (!o.sdof.empty()) {  // one mode at each distinct FN, ascending; the seed draws only the ids
        m.sdof = o.sdof;
        m.gravity = o.gravity;
        for (const Sdof& s : o.sdof)
            if (std::none_of(m.modes.begin(), m.modes.end(), [&](const Mode& x) { return x.fn == s.fn; }))
                m.modes.push_back({s.fn, 0.5 / s.q});
        std::sort(m.modes.begin(), m.modes.end(), [](const Mode& a, const Mode& b) { return a.fn < b.fn; });
        m.ids = draw_ids(o.nodes, rng);
        return m;
    }

    // One mode per equal slice of the log band, so they come out ascending and distinct.
    const double fmin = o.fmin > 0.0 ? o.fmin : o.fmax / 400.0;
    double lo = 2.0 * fmin, hi = o.fmax / 3.0;
    if (hi < lo * 1.5) lo = fmin, hi = o.fmax;
    const double slice = std::log(hi / lo) / static_cast<double>(nm);
    for (std::size_t i = 0; i < nm; ++i) {
        double fn = lo * std::exp(slice * (static_cast<double>(i) + rng.uniform(0.1, 0.9)));
        m.modes.push_back({fn, rng.uniform(0.02, 0.05)});
    }

    m.ids = draw_ids(o.nodes, rng);

    // Each mode moves mainly along one translation; higher modes participate less.
    std::vector<int> dominant(nm);
    for (auto& d : dominant) d = static_cast<int>(rng.uniform() * 3.0) % 3;

    m.w.resize(nn * 6 * nm);
    for (std::size_t n = 0; n < nn; ++n) {
        for (int c = 0; c < 6; ++c) {
            // Some rotations hardly respond at all.
            const double rot_scale = (c >= 3 && rng.chance(0.35)) ? 0.01 : 1.0;
            for (std::size_t i = 0; i < nm; ++i) {
                const double sign = rng.chance(0.3) ? -1.0 : 1.0;
                const double decay = 1.0 / (1.0 + 0.5 * static_cast<double>(i));
                double v;
                if (c < 3)
                    v = rng.uniform(0.05, 0.6) * (c == dominant[i] ? 1.0 : 0.2);
                else
                    v = rng.uniform(0.01, 0.15) * rot_scale;
                m.w[(n * 6 + static_cast<std::size_t>(c)) * nm + i] = sign * decay * v;
            }
        }
    }
    return m;
}

std::vector<double> excitation_freqs(const Options& o) {
    std::vector<double> f;
    if (o.grid_step > 0.0) {
        f = grid_points(o.fmin, o.fmax, o.grid_step);
    } else {
        f.resize(static_cast<std::size_t>(o.freqs));
        const double n1 = static_cast<double>(o.freqs - 1);
        for (std::size_t k = 0; k < f.size(); ++k)
            f[k] = (k == 0) ? o.fmin
                 : (k + 1 == f.size()) ? o.fmax
                 : o.fmin == 0.0 ? o.fmax * (static_cast<double>(k) / n1)
                 : o.fmin * std::pow(o.fmax / o.fmin, static_cast<double>(k) / n1);
    }
    // The listing shows 7 significant digits; neighbours must still print differently.
    char prev[32] = "", cur[32];
    for (double v : f) {
        std::snprintf(cur, sizeof cur, "%13.6E", v);
        if (std::strcmp(prev, cur) == 0)
            usage_error("%lld frequencies between %.10g and %.10g Hz are too close to print distinctly",
                        o.freqs, o.fmin, o.fmax);
        std::memcpy(prev, cur, sizeof cur);
    }
    return f;
}

constexpr double kSdofRotation = 1e-3;  // rad/s^2: every rotational acceleration with --sdof

// Base-drive transmissibility of a single degree of freedom,
// T = (1 + j 2 zeta r) / (1 - r^2 + j 2 zeta r), r = f / FN, zeta = 1 / (2Q).
std::complex<double> transmissibility(const Sdof& s, double f) {
    const double r = f / s.fn;
    const double c = r / s.q;  // 2 zeta r
    return std::complex<double>(1.0, c) / std::complex<double>(1.0 - r * r, c);
}

// With --sdof: translation comp's acceleration is G T(f) (absolute, for a base
// acceleration of G); rotations a constant kSdofRotation at phase 0.
std::complex<double> sdof_accel(const Model& m, int comp, double f) {
    if (comp >= 3) return kSdofRotation;
    return m.gravity * transmissibility(m.curve(comp), f);
}

// Complex acceleration of one node component at frequency f.  Translations ride
// on the 1 g base input (in/s^2); rotations have only the modal part (rad/s^2).
std::complex<double> accel(const Model& m, std::size_t node, int comp, double f) {
    if (!m.sdof.empty()) return sdof_accel(m, comp, f);
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < m.modes.size(); ++i) {
        const double r = f / m.modes[i].fn;
        const std::complex<double> den(1.0 - r * r, 2.0 * m.modes[i].zeta * r);
        sum += m.weight(node, comp, i) * r * r / den;
    }
    return comp < 3 ? kG * (1.0 + sum) : (kG / kRotLength) * sum;
}

// Appends v as printf's "%.17g" would write it and returns the end.
char* put_g17(char* p, double v) { return std::to_chars(p, p + 32, v, std::chars_format::general, 17).ptr; }

char* put_text(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// One truth-file row.  values holds count magnitudes; the missing ones stay empty.
void truth_row(Out& t, std::uint64_t listing_line, Kind kind, bool solution_set, long long subcase, int point,
               std::string_view type, double freq, const double* values, int count) {
    char row[512];
    char* p = std::to_chars(row, row + 24, listing_line).ptr;
    p = put_text(p, ",");
    p = put_text(p, text_of(kind).name);
    p = put_text(p, solution_set ? ",1," : ",0,");
    p = std::to_chars(p, p + 24, subcase).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 24, point).ptr;
    *p++ = ',';
    p = put_text(p, type);
    *p++ = ',';
    p = put_g17(p, freq);
    for (int c = 0; c < 6; ++c) {
        *p++ = ',';
        if (c < count) p = put_g17(p, values[c]);
    }
    t.put_line(row, static_cast<std::size_t>(p - row), 0, false);
}

// The value a %13.6E field shows, read back.
double as_printed(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%13.6E", v);
    return std::strtod(text, nullptr);
}

// The case control comment that names translation comp's --sdof curve.
std::string sdof_note(const Options& o, int comp) {
    const Sdof& s = o.sdof[static_cast<std::size_t>(comp) % o.sdof.size()];
    char text[128];
    std::snprintf(text, sizeof text, "$ SDOF BASE DRIVE T%d: FN %.9g HZ, Q %.9g, G %.9g", comp + 1, s.fn, s.q,
                  o.gravity);
    return text;
}

// ---------------------------------------------------------------------------
// The classic layout.

struct Page {
    Out& out;
    int number = 1;
    void header() { out.line(kHeader, number++); }
};

void write_preamble(Out& out, Page& page, const Options& o) {
    page.header();
    out.text("\n");
    out.text("                                        E X E C U T I V E   C O N T R O L   E C H O\n");
    out.text("\n");
    out.text("     SOL SEMFREQ\n");
    out.text("     TIME 60\n");
    out.text("     CEND\n");
    out.text("\n");
    out.text("                                           C A S E   C O N T R O L   E C H O\n");
    out.text("\n");
    out.text("     TITLE = VANDORAK SAMPLE  BASE-DRIVEN BRACKET\n");
    out.text("     SUBTITLE = SEMFREQ RUN\n");
    out.line("     $ SYNTHETIC LISTING: NODES %lld, EXCITATION POINTS %lld, MODES %lld, SEED %llu\n",
             o.nodes, o.freqs, o.modes, o.seed);
    if (!o.sdof.empty())
        for (int c = 0; c < 3; ++c) out.line("     %s\n", sdof_note(o, c).c_str());
    out.text("     METHOD = 10\n");
    out.text("     SDAMPING = 40\n");
    out.text("     DLOAD = 30\n");
    out.text("     ACCELERATION(PHASE) = ALL\n");
    if (o.displacement) out.text("     DISPLACEMENT(PHASE) = ALL\n");
    out.text("     BEGIN BULK\n");
    out.text("\n");
}

void write_eigen_table(Out& out, Page& page, const Model& m) {
    page.header();
    out.text("\n");
    out.text("                                              R E A L   E I G E N V A L U E S\n");
    out.text("\n");
    out.text("   MODE     EIGENVALUE        RADIANS          CYCLES        GENERALIZED      GENERALIZED\n");
    out.text("  NUMBER                                                          MASS           STIFFNESS\n");
    for (std::size_t i = 0; i < m.modes.size(); ++i) {
        const double omega = kTwoPi * m.modes[i].fn;
        const double lambda = omega * omega;
        out.line("%8zu    %13.6E    %13.6E    %13.6E    %13.6E    %13.6E\n", i + 1, lambda, omega,
                 m.modes[i].fn, 1.0, lambda);
    }
    out.text("   MAX. ORTHOGONALITY ERROR = 1.1E-13\n");
    out.text("\n");
}

// Phase angle in degrees wrapped to [-180, 180).
double wrap_deg(double d) {
    d = std::fmod(d, 360.0);
    if (d < -180.0) d += 360.0;
    if (d >= 180.0) d -= 360.0;
    return d;
}

void write_block(Out& out, Page& page, const Model& m, double f, bool displacement, Out* truth) {
    page.header();
    out.text("\n");
    out.line("      SEMFREQ RUN     SUBCASE 1     FREQUENCY = %13.6E\n", f);
    out.text("\n");
    out.text(displacement
                 ? "                                       C O M P L E X   D I S P L A C E M E N T   V E C T O R\n"
                 : "                                       C O M P L E X   A C C E L E R A T I O N   V E C T O R\n");
    out.text("                                                          (MAGNITUDE/PHASE)\n");
    out.text("\n");
    out.text("      POINT ID.   TYPE          T1             T2             T3             R1             R2             R3\n");
    out.text("\n");

    const double w2 = (kTwoPi * f) * (kTwoPi * f);
    const double printed_f = truth != nullptr ? as_printed(f) : f;
    double mag[6], ph[6];
    for (std::size_t n = 0; n < m.ids.size(); ++n) {
        for (int c = 0; c < 6; ++c) {
            const std::complex<double> a = accel(m, n, c, f);
            double amp = std::abs(a);
            double deg = std::arg(a) * (180.0 / std::numbers::pi);
            if (displacement) {
                amp /= w2;
                deg = wrap_deg(deg - 180.0);
            }
            mag[c] = std::isfinite(amp) ? std::max(amp, kFloor) : kFloor;
            ph[c] = std::isfinite(deg) ? deg : 0.0;
        }
        if (truth != nullptr) {
            double shown[6];
            for (int c = 0; c < 6; ++c) shown[c] = as_printed(mag[c]);
            truth_row(*truth, out.lines() + 1, displacement ? Kind::dis : Kind::acc, false, 1, m.ids[n], "1",
                      printed_f, shown, 6);
        }
        out.line("%14d%8d   %13.6E  %13.6E  %13.6E  %13.6E  %13.6E  %13.6E\n", m.ids[n], 1, mag[0],
                 mag[1], mag[2], mag[3], mag[4], mag[5]);
        out.line("                         %10.4f     %10.4f     %10.4f     %10.4f     %10.4f     %10.4f\n",
                 ph[0], ph[1], ph[2], ph[3], ph[4], ph[5]);
    }
    out.text("\n");
}

void write_summary(Out& out, Page& page) {
    page.header();
    out.text("\n");
    out.text("                                        * * * *  R U N   S U M M A R Y  * * * *\n");
    out.text("\n");
    out.text("                    ANALYSIS COMPLETED NORMALLY\n");
    out.text("                    TOTAL WARNINGS        =     0\n");
    out.text("                    TOTAL FATAL ERRORS    =     0\n");
    out.text("\n");
    out.text("   END OF JOB\n");
}

void write_classic(Out& out, Out* truth, const Options& o, const Model& model, const std::vector<double>& freqs) {
    Page page{out};
    write_preamble(out, page, o);
    write_eigen_table(out, page, model);
    for (double f : freqs) write_block(out, page, model, f, false, truth);
    if (o.displacement)
        for (double f : freqs) write_block(out, page, model, f, true, truth);
    write_summary(out, page);
}

// ---------------------------------------------------------------------------
// The Nastran-family layouts (sort1, sort2).

constexpr std::size_t kWidth = 132;  // printer line width
constexpr std::size_t kFirstField = 27;
constexpr std::size_t kFieldWidth = 15;

// What the seed adds to the model for these layouts, drawn after it so that the
// model itself is the classic layout's.
struct Extras {
    std::vector<unsigned char> held;  // [node * 6 + component]: 1 if held (exact zeros)
    std::vector<int> scalar_ids;
    std::vector<double> scalar_w;  // [scalar point][mode]
    std::vector<double> gamma;     // modal participation of each mode, for the solution set
    std::vector<double> scale;     // response factor of each subcase
};

Extras build_extras(const Options& o, const Model& m, Rng& rng) {
    Extras x;
    x.held.resize(m.ids.size() * 6);
    for (std::size_t k = 0; k < x.held.size(); ++k) x.held[k] = rng.chance(k % 6 < 3 ? 0.04 : 0.15) ? 1 : 0;
    // With none drawn, the first grid point's R2 is held, so that every listing has exact zeros.
    if (std::find(x.held.begin(), x.held.end(), 1) == x.held.end()) x.held[4] = 1;
    for (std::size_t i = 0; i < m.modes.size(); ++i)
        x.gamma.push_back((rng.chance(0.3) ? -1.0 : 1.0) * rng.uniform(0.2, 1.5));

    // Scalar point ids start past the grid ids at the next thousand, or right after them.
    const auto k = static_cast<int>(o.scalar_points);
    const int last = m.ids.back();
    int first = (last / 1000 + 1) * 1000 + 1;
    if (first + k - 1 > 100000) first = last + 1;
    if (k > 0 && first + k - 1 > 100000)
        usage_error("%d scalar points after grid point %d would pass id 100000", k, last);
    for (int j = 0; j < k; ++j) x.scalar_ids.push_back(first + j);
    for (std::size_t n = 0; n < x.scalar_ids.size() * m.modes.size(); ++n)
        x.scalar_w.push_back((rng.chance(0.3) ? -1.0 : 1.0) * rng.uniform(0.05, 0.6));

    x.scale.push_back(1.0);
    for (long long s = 1; s < o.subcases; ++s) x.scale.push_back(std::exp(rng.uniform(std::log(0.25), std::log(4.0))));

    // With --sdof nothing is held, every mode participates with 1, and a subcase's
    // factor is exactly the 4 decimals its label shows.
    if (!m.sdof.empty()) {
        std::fill(x.held.begin(), x.held.end(), 0);
        std::fill(x.gamma.begin(), x.gamma.end(), 1.0);
        for (std::size_t s = 1; s < x.scale.size(); ++s) x.scale[s] = std::round(x.scale[s] * 1e4) / 1e4;
    }
    return x;
}

// With --sdof: the response of component comp (a scalar point follows T1's curve).
// Velocity and displacement are the absolute ones of the harmonic acceleration,
// a / jw and -a / w^2; at 0 Hz they are, as in the modal model, relative to the
// base: zero velocity, and the static deflection -G / (2 pi FN)^2 (0 for rotations).
std::complex<double> sdof_response(const Model& m, int comp, double f, Kind kind) {
    if (f == 0.0 && kind != Kind::acc) {
        if (kind == Kind::vel || comp >= 3) return 0.0;
        const double omega_n = kTwoPi * m.curve(comp).fn;
        return -m.gravity / (omega_n * omega_n);
    }
    const std::complex<double> a = sdof_accel(m, comp, f);
    const double omega = kTwoPi * f;
    if (kind == Kind::acc) return a;
    if (kind == Kind::vel) return {a.imag() / omega, -a.real() / omega};
    return -a / (omega * omega);
}

// Response of one component whose acceleration is the modal sum over the weights
// w[mode], in units of `unit`, plus the 1 g base when on_base.
std::complex<double> response(const Model& m, const double* w, bool on_base, double unit, double f, Kind kind) {
    if (f == 0.0) {
        if (kind == Kind::acc) return on_base ? kG : 0.0;
        if (kind == Kind::vel) return 0.0;
        double deflection = 0.0;  // relative to the base
        for (std::size_t i = 0; i < m.modes.size(); ++i) {
            const double omega = kTwoPi * m.modes[i].fn;
            deflection += w[i] / (omega * omega);
        }
        return -unit * deflection;
    }
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < m.modes.size(); ++i) {
        const double r = f / m.modes[i].fn;
        const std::complex<double> den(1.0 - r * r, 2.0 * m.modes[i].zeta * r);
        sum += w[i] * r * r / den;
    }
    const std::complex<double> a = on_base ? unit * (1.0 + sum) : unit * sum;
    const double omega = kTwoPi * f;
    if (kind == Kind::acc) return a;
    if (kind == Kind::vel) return {a.imag() / omega, -a.real() / omega};
    return -a / (omega * omega);
}

std::complex<double> grid_response(const Model& m, const Extras& x, std::size_t node, int comp, double f, Kind kind) {
    if (x.held[node * 6 + static_cast<std::size_t>(comp)] != 0) return 0.0;
    if (!m.sdof.empty()) return sdof_response(m, comp, f, kind);
    const double* w = &m.w[(node * 6 + static_cast<std::size_t>(comp)) * m.modes.size()];
    return comp < 3 ? response(m, w, true, kG, f, kind) : response(m, w, false, kG / kRotLength, f, kind);
}

std::complex<double> scalar_response(const Model& m, const Extras& x, std::size_t j, double f, Kind kind) {
    if (!m.sdof.empty()) return sdof_response(m, 0, f, kind);
    return response(m, &x.scalar_w[j * m.modes.size()], false, kG, f, kind);
}

// Modal coordinate of mode i: the base-driven single-degree-of-freedom response
// (relative displacement).
std::complex<double> modal_response(const Model& m, const Extras& x, std::size_t i, double f) {
    const double r = f / m.modes[i].fn;
    const double omega = kTwoPi * m.modes[i].fn;
    const std::complex<double> den(1.0 - r * r, 2.0 * m.modes[i].zeta * r);
    return -x.gamma[i] * m.gravity / (omega * omega * den);
}

// One printed line being composed: blanks with text placed at 1-based columns.
class Line {
public:
    Line() { std::memset(text_, ' ', sizeof text_); }
    void put(std::size_t col, const char* s, std::size_t n) {
        std::memcpy(text_ + col - 1, s, n);
        len_ = std::max(len_, col - 1 + n);
    }
    void put(std::size_t col, std::string_view s) { put(col, s.data(), s.size()); }
    [[gnu::format(printf, 3, 4)]] void format(std::size_t col, const char* fmt, ...) {
        char tmp[kWidth + 1];
        std::va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n < 0 || col - 1 + static_cast<std::size_t>(n) > kWidth) {
            std::fputs("gen_listing: internal formatting error\n", stderr);
            std::exit(1);
        }
        put(col, tmp, static_cast<std::size_t>(n));
    }
    const char* data() const { return text_; }
    std::size_t size() const { return len_; }

private:
    char text_[kWidth + 16];
    std::size_t len_ = 0;
};

// Writes the listing of the sort1 and sort2 layouts.
class FamilyListing {
public:
    FamilyListing(const Options& o, const Model& m, const Extras& x, const std::vector<double>& freqs, Out& out,
                  Out* truth)
        : o_(o), m_(m), x_(x), freqs_(freqs), out_(out), truth_(truth) {
        for (double f : freqs) {
            FreqText t;
            std::snprintf(t.text, sizeof t.text, "%13.6E", f);
            t.printed = std::strtod(t.text, nullptr);
            freq_text_.push_back(t);
        }
    }

    void write() {
        write_echo();
        write_eigen_table();
        const bool sort2 = o_.layout == Layout::sort2;
        for (long long s = 1; s <= o_.subcases; ++s) {
            if (o_.solution_set) {
                if (sort2)
                    for (std::size_t i = 0; i < m_.modes.size(); ++i) solution_set_by_point(s, i);
                else
                    for (std::size_t fi = 0; fi < freqs_.size(); ++fi) solution_set_by_frequency(s, fi);
            }
            for (Kind kind : o_.kinds) {
                if (sort2) {
                    for (std::size_t n = 0; n < m_.ids.size(); ++n) grid_by_point(s, kind, n);
                    for (std::size_t j = 0; j < x_.scalar_ids.size(); ++j) scalar_by_point(s, kind, j);
                } else {
                    for (std::size_t fi = 0; fi < freqs_.size(); ++fi) points_by_frequency(s, kind, fi);
                }
            }
        }
        for (int k = 0; k < 4; ++k) emit(Line());
        Line end;
        end.put(41, "* * * END OF JOB * * *");
        emit(end);
    }

private:
    struct FreqText {
        char text[16];   // %13.6E
        double printed;  // that text read back
    };

    // A complex block: one frequency (sort1) or one point (sort2) of one subcase and kind.
    struct Block {
        long long subcase;
        Kind kind;
        bool solution_set;
        std::size_t freq;  // index, sort1
        int point;         // sort2
    };

    void emit(const Line& l, bool pad = false) {
        out_.put_line(l.data(), l.size(), (pad || o_.crlf) ? kWidth : 0, o_.crlf);
        ++on_page_;
    }

    // Page header, subtitle and the subcase line (label, and SUBCASE n when subcase > 0).
    void page_header(long long subcase) {
        Line head;
        head.put(1, "1");
        head.put(5, "VANDORAK SAMPLE  BASE-DRIVEN BRACKET");
        head.put(76, "DECEMBER  11, 2026");
        head.put(96, "SYNTHETIC NASTRAN");
        head.format(119, "PAGE %5lld", page_++);
        on_page_ = 0;
        emit(head);
        Line subtitle;
        subtitle.put(6, "MODAL FREQUENCY RESPONSE");
        emit(subtitle, true);
        Line sub;
        sub.put(1, "0");
        if (subcase > 0) {
            char label[64];
            std::size_t n = subcase_label(subcase, label, sizeof label);
            sub.put(6, label, n);
            sub.format(110, "SUBCASE %lld", subcase);
        }
        emit(sub, true);
    }

    // Subcase 1 is the unit input; later ones name their factor, every third one with an empty label.
    std::size_t subcase_label(long long subcase, char* dst, std::size_t size) const {
        if (subcase == 1) return static_cast<std::size_t>(std::snprintf(dst, size, "UNIT BASE INPUT"));
        if (subcase % 3 == 0) return 0;
        return static_cast<std::size_t>(std::snprintf(dst, size, "BASE INPUT SCALED BY %.4f",
                                                      x_.scale[static_cast<std::size_t>(subcase - 1)]));
    }

    void echo_header() {
        page_header(0);
        Line title;
        title.put(1, "0");
        title.put(42, "C A S E    C O N T R O L    E C H O");
        emit(title);
        Line command, count;
        command.put(18, "COMMAND");
        count.put(18, "COUNT");
        emit(command);
        emit(count);
    }

    [[gnu::format(printf, 2, 3)]] void echo(const char* fmt, ...) {
        char tmp[kWidth];
        std::va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (on_page_ + 1 > o_.page_lines) echo_header();
        Line l;
        l.format(1, "%19d      %s", ++echo_count_, tmp);
        emit(l);
    }

    void write_echo() {
        echo_header();
        const char* sort = o_.layout == Layout::sort2 ? "SORT2" : "SORT1";
        const char* form = o_.real_imaginary ? "REAL" : "PHASE";
        echo("TITLE = VANDORAK SAMPLE  BASE-DRIVEN BRACKET");
        echo("SUBTITLE = MODAL FREQUENCY RESPONSE");
        echo("$ SYNTHETIC LISTING: NODES %lld, SCALAR POINTS %lld, EXCITATION POINTS %lld, MODES %lld, SEED %llu",
             o_.nodes, o_.scalar_points, o_.freqs, o_.modes, o_.seed);
        if (!o_.sdof.empty())
            for (int c = 0; c < 3; ++c) echo("%s", sdof_note(o_, c).c_str());
        echo("ECHO = NONE");
        echo("METHOD = 10");
        echo("SDAMPING = 40");
        echo("FREQUENCY = 20");
        for (Kind kind : o_.kinds) echo("%s(%s,%s) = ALL", text_of(kind).echo, sort, form);
        if (o_.solution_set) echo("SDISPLACEMENT(%s,%s) = ALL", sort, form);
        for (long long s = 1; s <= o_.subcases; ++s) {
            char label[64];
            const std::size_t n = subcase_label(s, label, sizeof label);
            echo("SUBCASE %lld", s);
            echo("   LABEL = %.*s", static_cast<int>(n), label);
            echo("   DLOAD = %lld", 30 + s);
        }
        echo("BEGIN BULK");
    }

    void eigen_header() {
        page_header(0);
        Line blank, title, head1, head2;
        blank.put(1, " ");
        title.put(47, "R E A L   E I G E N V A L U E S");
        head1.put(4, "MODE");
        head1.put(12, "EXTRACTION");
        head1.put(28, "EIGENVALUE");
        head1.put(50, "RADIANS");
        head1.put(70, "CYCLES");
        head1.put(88, "GENERALIZED");
        head1.put(108, "GENERALIZED");
        head2.put(5, "NO.");
        head2.put(15, "ORDER");
        head2.put(91, "MASS");
        head2.put(109, "STIFFNESS");
        emit(blank);
        emit(title);
        emit(head1);
        emit(head2);
    }

    void write_eigen_table() {
        eigen_header();
        for (std::size_t i = 0; i < m_.modes.size(); ++i) {
            if (on_page_ + 1 > o_.page_lines) eigen_header();
            const double omega = kTwoPi * m_.modes[i].fn;
            const double lambda = omega * omega;
            Line row;
            row.format(1, "%9zu%10zu%20.6E%20.6E%20.6E%20.6E%20.6E", i + 1, i + 1, lambda, omega, m_.modes[i].fn,
                       1.0, lambda);
            emit(row);
        }
    }

    void block_header(const Block& b) {
        page_header(b.subcase);
        Line above, title, form, blank, heading;
        if (o_.layout == Layout::sort1) {
            above.put(7, "FREQUENCY =");
            above.put(19, freq_text_[b.freq].text, 13);
        } else {
            above.format(7, "POINT-ID =%8d", b.point);
        }
        const KindText& k = text_of(b.kind);
        if (b.solution_set) {
            title.put(32, k.title);
            title.put(32 + std::strlen(k.title) + 2, "(SOLUTION SET)");
        } else {
            title.put(k.title_column, k.title);
        }
        if (o_.real_imaginary) form.put(59, "(REAL/IMAGINARY)");
        else form.put(58, "(MAGNITUDE/PHASE)");
        blank.put(1, " ");
        heading.put(1, o_.layout == Layout::sort1
                           ? "      POINT ID.   TYPE          T1             T2             T3             R1"
                             "             R2             R3"
                           : "      FREQUENCY   TYPE          T1             T2             T3             R1"
                             "             R2             R3");
        emit(above);
        emit(title);
        emit(form);
        emit(blank);
        emit(heading);
    }

    // Places v as a %13.6E field whose sign column is col ('0.0' one column right
    // for an exact zero) and returns the value as printed.
    double e_field(Line& l, std::size_t col, double v) {
        if (std::abs(v) < 1e-99) {  // also keeps the exponent at two digits
            l.put(col + 1, "0.0");
            return 0.0;
        }
        // std::to_chars writes what printf("%.6E") writes, faster.
        char text[32];
        const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 6).ptr;
        const auto n = static_cast<std::size_t>(end - text);
        if (n != (v < 0.0 ? 13u : 12u)) {
            std::fputs("gen_listing: internal formatting error\n", stderr);
            std::exit(1);
        }
        text[n - 4] = 'E';
        l.put(v < 0.0 ? col : col + 1, text, n);
        if (truth_ == nullptr) return v;
        double printed = 0.0;
        std::from_chars(text, end, printed);
        return printed;
    }

    // Places a phase in degrees, 0 <= p < 360, right-aligned in the field's first 9 columns.
    static void phase_field(Line& l, std::size_t col, double deg) {
        if (deg < 0.0) deg += 360.0;
        if (deg >= 359.99995) deg = 0.0;  // would print as 360.0000
        if (deg == 0.0) {
            l.put(col + 3, "0.0");
            return;
        }
        char text[32];
        const char* end = std::to_chars(text, text + sizeof text, deg, std::chars_format::fixed, 4).ptr;
        const auto n = static_cast<std::size_t>(end - text);
        l.put(col + 9 - n, text, n);
    }

    // One record: the point id (sort1) or the frequency (sort2), the TYPE letter,
    // then count values on two lines.
    void record(const Block& b, std::size_t fi, int point, char type, const std::complex<double>* z, int count) {
        if (on_page_ + 2 > o_.page_lines) block_header(b);
        Line first, second;
        first.put(1, "0");
        if (o_.layout == Layout::sort1) {
            char id[16];
            const auto n = static_cast<std::size_t>(std::to_chars(id, id + sizeof id, point).ptr - id);
            first.put(15 - n, id, n);
        }
        else if (freqs_[fi] == 0.0) first.put(4, "0.0");
        else first.put(3, freq_text_[fi].text, 13);
        first.put(21, &type, 1);
        double shown[6];
        for (int c = 0; c < count; ++c) {
            const std::size_t col = kFirstField + kFieldWidth * static_cast<std::size_t>(c);
            if (o_.real_imaginary) {
                const double re = e_field(first, col, z[c].real());
                const double im = e_field(second, col, z[c].imag());
                shown[c] = std::sqrt(re * re + im * im);
            } else {
                shown[c] = e_field(first, col, std::abs(z[c]));
                phase_field(second, col, shown[c] == 0.0 ? 0.0 : std::arg(z[c]) * (180.0 / std::numbers::pi));
            }
        }
        if (truth_ != nullptr) {
            truth_row(*truth_, out_.lines() + 1, b.kind, b.solution_set, b.subcase, point, {&type, 1},
                      freq_text_[fi].printed, shown, count);
        }
        emit(first);
        emit(second);
    }

    double scale(long long subcase) const { return x_.scale[static_cast<std::size_t>(subcase - 1)]; }

    void points_by_frequency(long long s, Kind kind, std::size_t fi) {
        const Block b{s, kind, false, fi, 0};
        block_header(b);
        std::complex<double> z[6];
        for (std::size_t n = 0; n < m_.ids.size(); ++n) {
            for (int c = 0; c < 6; ++c) z[c] = scale(s) * grid_response(m_, x_, n, c, freqs_[fi], kind);
            record(b, fi, m_.ids[n], 'G', z, 6);
        }
        for (std::size_t j = 0; j < x_.scalar_ids.size(); ++j) {
            z[0] = scale(s) * scalar_response(m_, x_, j, freqs_[fi], kind);
            record(b, fi, x_.scalar_ids[j], 'S', z, 1);
        }
    }

    void grid_by_point(long long s, Kind kind, std::size_t n) {
        const Block b{s, kind, false, 0, m_.ids[n]};
        block_header(b);
        std::complex<double> z[6];
        for (std::size_t fi = 0; fi < freqs_.size(); ++fi) {
            for (int c = 0; c < 6; ++c) z[c] = scale(s) * grid_response(m_, x_, n, c, freqs_[fi], kind);
            record(b, fi, m_.ids[n], 'G', z, 6);
        }
    }

    void scalar_by_point(long long s, Kind kind, std::size_t j) {
        const Block b{s, kind, false, 0, x_.scalar_ids[j]};
        block_header(b);
        for (std::size_t fi = 0; fi < freqs_.size(); ++fi) {
            const std::complex<double> z = scale(s) * scalar_response(m_, x_, j, freqs_[fi], kind);
            record(b, fi, x_.scalar_ids[j], 'S', &z, 1);
        }
    }

    void solution_set_by_frequency(long long s, std::size_t fi) {
        const Block b{s, Kind::dis, true, fi, 0};
        block_header(b);
        for (std::size_t i = 0; i < m_.modes.size(); ++i) {
            const std::complex<double> z = scale(s) * modal_response(m_, x_, i, freqs_[fi]);
            record(b, fi, static_cast<int>(i + 1), 'M', &z, 1);
        }
    }

    void solution_set_by_point(long long s, std::size_t i) {
        const Block b{s, Kind::dis, true, 0, static_cast<int>(i + 1)};
        block_header(b);
        for (std::size_t fi = 0; fi < freqs_.size(); ++fi) {
            const std::complex<double> z = scale(s) * modal_response(m_, x_, i, freqs_[fi]);
            record(b, fi, static_cast<int>(i + 1), 'M', &z, 1);
        }
    }

    const Options& o_;
    const Model& m_;
    const Extras& x_;
    const std::vector<double>& freqs_;
    Out& out_;
    Out* truth_;
    std::vector<FreqText> freq_text_;
    long long page_ = 1;
    long long on_page_ = 0;  // lines written on the current page
    int echo_count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    vandorak::tools::tool = {"gen_listing", kUsage};
    const Options o = parse_args(argc, argv);
    const std::vector<double> freqs = excitation_freqs(o);
    Rng rng(static_cast<std::uint32_t>(o.seed));
    const Model model = build_model(o, rng);
    Extras extras;
    if (o.layout != Layout::classic) extras = build_extras(o, model, rng);

    std::FILE* truth_file = nullptr;
    if (o.truth != nullptr) {
        truth_file = std::fopen(o.truth, "wb");
        if (truth_file == nullptr) {
            std::fprintf(stderr, "gen_listing: cannot write %s: %s\n", o.truth, std::strerror(errno));
            return 1;
        }
    }
    {
        Out out(stdout, nullptr);
        std::optional<Out> truth;
        if (truth_file != nullptr) {
            truth.emplace(truth_file, o.truth);
            truth->text("listing_line,kind,solution_set,subcase,point,type,frequency_hz,T1,T2,T3,R1,R2,R3\n");
        }
        Out* t = truth ? &*truth : nullptr;
        if (o.layout == Layout::classic)
            write_classic(out, t, o, model, freqs);
        else
            FamilyListing(o, model, extras, freqs, out, t).write();
        out.flush();
        if (t != nullptr) t->flush();
    }
    if (truth_file != nullptr && std::fclose(truth_file) != 0) {
        std::fprintf(stderr, "gen_listing: cannot write %s: %s\n", o.truth, std::strerror(errno));
        return 1;
    }
    return 0;
}
