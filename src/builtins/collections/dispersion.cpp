// `std0`, `std1`, `var0`, `var1`, `skew` and `mquantile`: statistics of
// numeric series (and, for the variance family, matrices).
#include <arrow/api.h>

#include <cmath>

#include "builtins/collections/collection_builtins.h"
#include "frame/expr/expr.h"
#include "frame/kernels/collection_kernels.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// One member of the variance family: `ddof` is subtracted from the count to form the divisor, and
// `root` asks for the square root, turning a variance into a standard deviation.
struct DispersionSpec {
  const char* name;
  int ddof;
  bool root;
};

// Indexed by the value of Dispersion, so the rows must keep the enum's order: Var0 is 2 and picks
// {"var0", 0, false}.
constexpr DispersionSpec kDispersion[] = {
    {"std0", 0, true}, {"std1", 1, true}, {"var0", 0, false}, {"var1", 1, false}};

// Accepts Arrow integer and floating columns only. Boolean, string and temporal series fail here,
// as does any value that is not a series.
bool numeric_series(const OmbraObj& v) {
  auto* s = v.get_if<Kind::Series>();
  if (!s) return false;
  auto id = s->type()->id();
  return arrow::is_integer(id) || arrow::is_floating(id);
}

// Sum of squared deviations over (n - ddof); n == ddof gives 0 / 0.
double matrix_variance(const Matrix& m, int ddof) {
  // All elements form one sample, whatever their row or column. For 1, 2, 3, 4 the mean is 2.5 and
  // the squares add up to 5, so ddof 0 gives 1.25 and ddof 1 gives about 1.67. The mean needs a
  // full pass of its own before the deviations can be summed.
  const double n = static_cast<double>(m.data.size());
  double mean = 0.0;
  for (double x : m.data) mean += x;
  mean /= n;
  double squares = 0.0;
  for (double x : m.data) squares += (x - mean) * (x - mean);
  return squares / (n - ddof);
}

// A kernel result without a value becomes null, whereas the matrix path reports NaN.
OmbraObj optional_f64(const std::optional<double>& v) { return v ? OmbraObj::f64(*v) : OmbraObj::null(); }

// An integer-like atom (a boolean as 0 or 1) as the window length.
Result<int64_t> window_of(const OmbraObj& size) {
  if (!size.is_int_like()) return BrumoErr::MismatchedTypeErr("i64", type_name(size));
  return size.to_i64();
}

}  // namespace

template <Dispersion D>
Result<OmbraObj> dispersion_builtin(Args args) {
  const DispersionSpec& row = kDispersion[static_cast<size_t>(D)];
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    // The query engine gets only the base name and ddof, so `std0` and `std1` both become "std"
    // with a different option.
    return OmbraObj::expr(frame::agg(row.root ? "std" : "var", std::move(e), {{"ddof", int64_t{row.ddof}}}));
  }
  if (numeric_series(arg)) {
    auto out = frame::series_dispersion(arg.get<Kind::Series>(), row.ddof, row.root);
    if (!out.ok()) return BrumoErr::Err(out.error().message());
    return optional_f64(*out);
  }
  if (auto* m = arg.get_if<Kind::Matrix>()) {
    // A matrix without elements has fewer elements than ddof 1 asks for: NaN,
    // as for 0 / 0.
    if (m->data.empty()) return OmbraObj::f64(std::nan(""));
    const double var = matrix_variance(*m, row.ddof);
    return OmbraObj::f64(row.root ? std::sqrt(var) : var);
  }
  return BrumoErr::UnsupportedUnaryOpErr(row.name, type_name(arg));
}

// These lines emit the four functions whose addresses the tables take; the header only declares
// the template.
template Result<OmbraObj> dispersion_builtin<Dispersion::Std0>(Args);
template Result<OmbraObj> dispersion_builtin<Dispersion::Std1>(Args);
template Result<OmbraObj> dispersion_builtin<Dispersion::Var0>(Args);
template Result<OmbraObj> dispersion_builtin<Dispersion::Var1>(Args);

Result<OmbraObj> skew_builtin(Args args) {
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    return OmbraObj::expr(frame::agg("skew", std::move(e), {{"bias", true}}));
  }
  // Expressions have already returned, so what remains must be a numeric series. Matrices are
  // refused here, unlike in the variance family.
  if (!numeric_series(arg)) return BrumoErr::UnsupportedUnaryOpErr("skew", type_name(arg));
  auto out = frame::series_skew(arg.get<Kind::Series>());
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return optional_f64(*out);
}

Result<OmbraObj> mquantile_builtin(Args args) {
  const OmbraObj& percentile = args[0];
  const OmbraObj& size = args[1];
  const OmbraObj& series = args[2];
  // This branch must precede the argument check, which demands a series. Percentile and size are
  // converted to plain numbers at once, so they are fixed when the query is built and cannot vary
  // by row.
  if (series.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, series.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(double q, percentile.to_f64());
    BRUMO_ASSIGN_OR_RETURN(int64_t window, window_of(size));
    // The window ends at the current row, as it is not centred: with size 3, row 5 covers rows 3
    // to 5. A minimum of one period lets the first rows give a result before the window is full,
    // and "midpoint" averages the two neighbours when the quantile falls between them.
    return OmbraObj::expr(frame::function("rolling_quantile", {std::move(e)},
                                          {{"quantile", q},
                                           {"method", std::string("midpoint")},
                                           {"window_size", window},
                                           {"min_periods", int64_t{1}},
                                           {"center", false}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolIntFloat, ArgType::BoolInt, ArgType::Series}));
  BRUMO_ASSIGN_OR_RETURN(double q, percentile.to_f64());
  BRUMO_ASSIGN_OR_RETURN(int64_t window, window_of(size));
  // A negative length, read unsigned, is a window past any series.
  auto out = frame::series_rolling_quantile(series.get<Kind::Series>(), q, static_cast<uint64_t>(window));
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::series(std::move(*out));
}

}  // namespace brumo::coll
