// The statistical family's registrar: one record per name, in the family's
// order; legacy names share the handler (never the record) of their current
// counterpart. Names whose handlers have not landed yet stay unregistered.
#include "turbo/calc/functions/statistical/statistical.h"

namespace movir::calc {

namespace {

using namespace stat;

// Data arguments of these records are gathered whole; a record that takes
// arrays reduces its scalar arguments itself (reduce_scalar_args).
constexpr bool kWhole = true;

// Argument limits belong to the record, not to the handler, so names that share a handler must
// repeat matching limits: BETAINV and BETA.INV both state 3 to 5. Older names do not always map to
// the name that looks closest. CHIDIST, CHIINV, FDIST and FINV use the handlers of the names
// ending in RT, and TINV uses that of T.INV.2T. BETADIST, LOGNORMDIST and NORMSDIST have handlers
// of their own and take one argument fewer than BETA.DIST, LOGNORM.DIST and NORM.S.DIST; TDIST
// also has its own.
const FunctionSpec kStatistical[] = {
    {.name = "AVERAGEA", .handler = averagea, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "COUNTBLANK", .handler = countblank, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "MAXA", .handler = maxa, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "MINA", .handler = mina, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "MAXIFS", .handler = maxifs, .min_args = 3, .max_args = kUnbounded},
    {.name = "MINIFS", .handler = minifs, .min_args = 3, .max_args = kUnbounded},
    {.name = "MEDIAN", .handler = median, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "MODE.SNGL", .handler = mode_sngl, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "MODE.MULT", .handler = mode_mult, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "STDEV.S", .handler = stdev_s, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "STDEV.P", .handler = stdev_p, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "STDEVA", .handler = stdeva, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "STDEVPA", .handler = stdevpa, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "VAR.S", .handler = var_s, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "VAR.P", .handler = var_p, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "VARA", .handler = vara, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "VARPA", .handler = varpa, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "AVEDEV", .handler = avedev, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "DEVSQ", .handler = devsq, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "LARGE", .handler = large, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "SMALL", .handler = small, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "RANK.EQ", .handler = rank_eq, .min_args = 2, .max_args = 3, .takes_arrays = kWhole},
    {.name = "RANK.AVG", .handler = rank_avg, .min_args = 2, .max_args = 3, .takes_arrays = kWhole},
    {.name = "PERCENTILE.INC", .handler = percentile_inc, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "PERCENTILE.EXC", .handler = percentile_exc, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "QUARTILE.INC", .handler = quartile_inc, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "QUARTILE.EXC", .handler = quartile_exc, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "PERCENTRANK.INC", .handler = percentrank_inc, .min_args = 2, .max_args = 3, .takes_arrays = kWhole},
    {.name = "PERCENTRANK.EXC", .handler = percentrank_exc, .min_args = 2, .max_args = 3, .takes_arrays = kWhole},
    {.name = "TRIMMEAN", .handler = trimmean, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "NORM.DIST", .handler = norm_dist, .min_args = 4, .max_args = 4},
    {.name = "NORM.INV", .handler = norm_inv, .min_args = 3, .max_args = 3},
    {.name = "NORM.S.DIST", .handler = norm_s_dist, .min_args = 2, .max_args = 2},
    {.name = "NORM.S.INV", .handler = norm_s_inv_fn, .min_args = 1, .max_args = 1},
    {.name = "EXPON.DIST", .handler = expon_dist, .min_args = 3, .max_args = 3},
    {.name = "T.DIST", .handler = t_dist, .min_args = 3, .max_args = 3},
    {.name = "T.DIST.2T", .handler = t_dist_2t, .min_args = 2, .max_args = 2},
    {.name = "T.INV", .handler = t_inv, .min_args = 2, .max_args = 2},
    {.name = "CHISQ.DIST", .handler = chisq_dist, .min_args = 3, .max_args = 3},
    {.name = "CHISQ.INV", .handler = chisq_inv, .min_args = 2, .max_args = 2},
    {.name = "F.DIST", .handler = f_dist, .min_args = 4, .max_args = 4},
    {.name = "GAMMA", .handler = gamma_fn, .min_args = 1, .max_args = 1},
    {.name = "GAMMALN", .handler = gammaln, .min_args = 1, .max_args = 1},
    {.name = "BETA.DIST", .handler = beta_dist, .min_args = 4, .max_args = 6},
    {.name = "WEIBULL.DIST", .handler = weibull_dist, .min_args = 4, .max_args = 4},
    {.name = "LOGNORM.DIST", .handler = lognorm_dist, .min_args = 4, .max_args = 4},
    {.name = "SKEW", .handler = skew, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "KURT", .handler = kurt, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "FISHER", .handler = fisher, .min_args = 1, .max_args = 1},
    {.name = "FISHERINV", .handler = fisherinv, .min_args = 1, .max_args = 1},
    {.name = "STANDARDIZE", .handler = standardize, .min_args = 3, .max_args = 3},
    {.name = "GEOMEAN", .handler = geomean, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "HARMEAN", .handler = harmean, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "CHISQ.DIST.RT", .handler = chisq_dist_rt, .min_args = 2, .max_args = 2},
    {.name = "CHISQ.INV.RT", .handler = chisq_inv_rt, .min_args = 2, .max_args = 2},
    {.name = "CHIDIST", .handler = chisq_dist_rt, .min_args = 2, .max_args = 2},
    {.name = "CHIINV", .handler = chisq_inv_rt, .min_args = 2, .max_args = 2},
    {.name = "F.DIST.RT", .handler = f_dist_rt, .min_args = 3, .max_args = 3},
    {.name = "F.INV", .handler = f_inv, .min_args = 3, .max_args = 3},
    {.name = "F.INV.RT", .handler = f_inv_rt, .min_args = 3, .max_args = 3},
    {.name = "T.DIST.RT", .handler = t_dist_rt, .min_args = 2, .max_args = 2},
    {.name = "T.INV.2T", .handler = t_inv_2t, .min_args = 2, .max_args = 2},
    {.name = "BETA.INV", .handler = beta_inv, .min_args = 3, .max_args = 5},
    {.name = "LOGNORM.INV", .handler = lognorm_inv, .min_args = 3, .max_args = 3},
    {.name = "GAMMA.DIST", .handler = gamma_dist, .min_args = 4, .max_args = 4},
    {.name = "GAMMA.INV", .handler = gamma_inv_fn, .min_args = 3, .max_args = 3},
    {.name = "PHI", .handler = phi, .min_args = 1, .max_args = 1},
    {.name = "GAUSS", .handler = gauss, .min_args = 1, .max_args = 1},
    {.name = "PROB", .handler = prob, .min_args = 3, .max_args = 4, .takes_arrays = kWhole},
    {.name = "FREQUENCY", .handler = frequency, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "SKEW.P", .handler = skew_p, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "BETAINV", .handler = beta_inv, .min_args = 3, .max_args = 5},
    {.name = "EXPONDIST", .handler = expon_dist, .min_args = 3, .max_args = 3},
    {.name = "GAMMADIST", .handler = gamma_dist, .min_args = 4, .max_args = 4},
    {.name = "GAMMAINV", .handler = gamma_inv_fn, .min_args = 3, .max_args = 3},
    {.name = "LOGINV", .handler = lognorm_inv, .min_args = 3, .max_args = 3},
    {.name = "MODE", .handler = mode_sngl, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "NORMDIST", .handler = norm_dist, .min_args = 4, .max_args = 4},
    {.name = "NORMINV", .handler = norm_inv, .min_args = 3, .max_args = 3},
    {.name = "NORMSINV", .handler = norm_s_inv_fn, .min_args = 1, .max_args = 1},
    {.name = "PERCENTILE", .handler = percentile_inc, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "PERCENTRANK", .handler = percentrank_inc, .min_args = 2, .max_args = 3, .takes_arrays = kWhole},
    {.name = "QUARTILE", .handler = quartile_inc, .min_args = 2, .max_args = 2, .takes_arrays = kWhole},
    {.name = "RANK", .handler = rank_eq, .min_args = 2, .max_args = 3, .takes_arrays = kWhole},
    {.name = "STDEV", .handler = stdev_s, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "STDEVP", .handler = stdev_p, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "VAR", .handler = var_s, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "VARP", .handler = var_p, .min_args = 1, .max_args = kUnbounded, .takes_arrays = kWhole},
    {.name = "WEIBULL", .handler = weibull_dist, .min_args = 4, .max_args = 4},
    {.name = "GAMMALN.PRECISE", .handler = gammaln, .min_args = 1, .max_args = 1},
    {.name = "FDIST", .handler = f_dist_rt, .min_args = 3, .max_args = 3},
    {.name = "FINV", .handler = f_inv_rt, .min_args = 3, .max_args = 3},
    {.name = "TINV", .handler = t_inv_2t, .min_args = 2, .max_args = 2},
    {.name = "BETADIST", .handler = betadist, .min_args = 3, .max_args = 5},
    {.name = "LOGNORMDIST", .handler = lognormdist, .min_args = 3, .max_args = 3},
    {.name = "NORMSDIST", .handler = normsdist, .min_args = 1, .max_args = 1},
    {.name = "TDIST", .handler = tdist, .min_args = 3, .max_args = 3},
};

}  // namespace

// Adds the whole family to `map`, one insertion per record in table order. Each name occurs once
// in the table, so no record here competes with another of the same family; keep it so when adding
// an older spelling of a function.
void register_statistical_functions(FunctionMap& map) {
  // Records that share a handler still go in separately, so each name carries its own argument
  // limits and its own `takes_arrays` flag. A changed limit therefore has to be made in every
  // record of that handler: PERCENTRANK and PERCENTRANK.INC both state 2 to 3 arguments.
  for (const FunctionSpec& spec : kStatistical) insert_function(map, spec);
}

}  // namespace movir::calc
