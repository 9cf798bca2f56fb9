// Data validations and conditional-formatting rules as Python dictionaries.
#include <unordered_map>

#include "turbo/python/sheet_dicts.h"

namespace movir::turbo::py {

// Each call in the || chain runs only if those before it succeeded, so the first failure ends the
// work and the caller gets a null Ref, not a half-filled dictionary. The other converters here
// report failure the same way; an absent part is bind::none(), which is a real object and no
// failure.
Ref data_validation_to_dict(const DataValidation& v) {
  Ref d = new_dict();
  if (!d || !set(d, K::type, v.type) || !set(d, K::operator_, v.operator_) || !set(d, K::allow_blank, v.allow_blank) ||
      !set(d, K::show_input_message, v.show_input_message) ||
      !set(d, K::show_error_message, v.show_error_message) || !set(d, K::show_drop_down, v.show_drop_down) ||
      !set(d, K::error_style, v.error_style) || !set(d, K::sqref, v.sqref) || !set(d, K::formula1, v.formula1) ||
      !set(d, K::formula2, v.formula2) || !set(d, K::prompt_title, v.prompt_title) || !set(d, K::prompt, v.prompt) ||
      !set(d, K::error_title, v.error_title) || !set(d, K::error, v.error))
    return {};
  return d;
}

Ref data_validations_to_list(const std::vector<DataValidation>& vs) { return list_of(vs, data_validation_to_dict); }

Ref cfvo_to_dict(const Cfvo& c) {
  Ref d = new_dict();
  if (!d || !set(d, K::type, c.type) || !set(d, K::val, c.val) || !set(d, K::gte, c.gte)) return {};
  return d;
}

namespace {

Ref cfvos_to_list(const std::vector<Cfvo>& cs) { return list_of(cs, cfvo_to_dict); }

Ref color_scale_to_dict(const CfColorScale& s) {
  Ref d = new_dict();
  if (!d || !put(d, K::cfvo, cfvos_to_list(s.cfvos)) || !put(d, K::colors, list_of(s.colors, color_to_dict)))
    return {};
  return d;
}

Ref data_bar_to_dict(const CfDataBar& b) {
  Ref d = new_dict();
  if (!d || !put(d, K::cfvo, cfvos_to_list(b.cfvos)) || !put(d, K::color, color_to_dict(b.color)) ||
      !set(d, K::show_value, b.show_value))
    return {};
  return d;
}

Ref icon_set_to_dict(const CfIconSet& s) {
  Ref d = new_dict();
  if (!d || !set(d, K::icon_set, s.name) || !set(d, K::show_value, s.show_value) ||
      !set(d, K::percent, s.percent) || !set(d, K::reverse, s.reverse))
    return {};
  return d;
}

// The differential format the rule points to; an id past the list is no
// error, it simply names nothing.
Ref rule_dxf(const CfRule& r, const std::vector<Dxf>* dxfs) {
  // The order of the tests matters: the list and the id must exist before they are compared, and
  // the comparison must come before the indexing. With three formats, id 2 gives the last one and
  // id 3 gives None, while the rule's dxf_id key still reports 3.
  if (!dxfs || !r.dxf_id || *r.dxf_id >= dxfs->size()) return bind::none();
  return dxf_to_dict((*dxfs)[*r.dxf_id]);
}


// One rule with its sqref and dxf already made: the rules of a group share
// one sqref str, and the rules naming one format share its texts.
Ref rule_to_dict(const CfRule& r, Ref sqref, Ref dxf) {
  Ref d = new_dict();
  // The color_scale, data_bar and icon_set keys are put for each rule, as None where the rule has
  // no such part, so the shape does not depend on the rule's type.
  if (!d || !put(d, K::sqref, std::move(sqref)) || !set(d, K::type, r.type) || !set(d, K::priority, r.priority) ||
      !set(d, K::operator_, r.operator_) || !set(d, K::stop_if_true, r.stop_if_true) ||
      !set(d, K::dxf_id, r.dxf_id) || !put(d, K::formulas, list_of(r.formulas)) || !set(d, K::text, r.text) ||
      !set(d, K::rank, r.rank) || !set(d, K::percent, r.percent) || !set(d, K::bottom, r.bottom) ||
      !set(d, K::above_average, r.above_average) || !set(d, K::equal_average, r.equal_average) ||
      !set(d, K::std_dev, r.std_dev) || !set(d, K::time_period, r.time_period) ||
      !put(d, K::dxf, std::move(dxf)) ||
      !put(d, K::color_scale, r.color_scale ? color_scale_to_dict(*r.color_scale) : bind::none()) ||
      !put(d, K::data_bar, r.data_bar ? data_bar_to_dict(*r.data_bar) : bind::none()) ||
      !put(d, K::icon_set, r.icon_set ? icon_set_to_dict(*r.icon_set) : bind::none()))
    return {};
  return d;
}

}  // namespace

Ref cf_rule_to_dict(const CfRule& r, const std::vector<Dxf>* dxfs) {
  return rule_to_dict(r, val(r.sqref.view()), rule_dxf(r, dxfs));
}

Ref cf_rules_to_list(const std::vector<CfRule>& rules, const std::vector<Dxf>* dxfs) {
  const void* shared = nullptr;
  Ref sqref;
  std::unordered_map<std::uint32_t, Ref> built;  // dxf id -> its first dictionary
  return list_of(rules, [&](const CfRule& r) {
    // Only the latest sqref is remembered, which is enough while the rules of one group stand next
    // to each other. A group met again later just gets a new str.
    if (!sqref || r.sqref.identity() != shared) {
      sqref = val(r.sqref.view());
      if (!sqref) return Ref();
      shared = r.sqref.identity();
    }
    Ref dxf;
    // The same test as in rule_dxf, needed here first because the id becomes a map key below and
    // must not be read when absent.
    if (!dxfs || !r.dxf_id || *r.dxf_id >= dxfs->size()) {
      dxf = bind::none();
    } else if (auto at = built.find(*r.dxf_id); at != built.end()) {
      // Python code can change a dictionary, so two rules must not hold the same one. For the ids
      // 4, 4, 7 the first rule gets a new dictionary, the second a copy of it and the third a new
      // one.
      dxf = copy_dicts(at->second.get());
    } else {
      dxf = rule_dxf(r, dxfs);
      if (dxf) built.emplace(*r.dxf_id, dxf);
    }
    if (!dxf) return Ref();
    return rule_to_dict(r, sqref, std::move(dxf));
  });
}

}  // namespace movir::turbo::py
