// CONVERT: a number between two units of one quantity. Units are found by
// their exact text in a fixed table, or as a prefix followed by a unit that
// takes prefixes; factors relate each unit to its quantity's base unit, and
// the three temperatures convert by formula. Nothing is cached.
#include <cstdint>
#include <optional>
#include <string_view>

#include "calc/coerce.h"
#include "calc/functions/engineering/engineering_family.h"
#include "util/unicode.h"

namespace movir::calc::eng {

namespace {

enum class Quantity : std::uint8_t {
  Length, Mass, Volume, Area, Time, Pressure, Energy, Power, Magnetism, Force, Information, Temperature
};

enum class Temp : std::uint8_t { C = 0, F = 1, K = 2, None = 255 };

struct ConvertUnit {
  std::string_view text;
  double factor;  // base units of its quantity per unit
  Quantity quantity;
  Temp temp = Temp::None;
  bool prefixes = false;
};

struct UnitPrefix {
  std::string_view text;
  double multiplier;
};

using Q = Quantity;
constexpr bool kPrefixed = true;

// In search order: where texts overlap, the first row wins. Base units:
// metre, gram, millilitre, square metre, second, pascal, joule, watt, tesla,
// newton, bit.
constexpr ConvertUnit kUnits[] = {
    {"m", 1.0, Q::Length, Temp::None, kPrefixed},
    {"mi", 1609.344, Q::Length},
    {"Nmi", 1852.0, Q::Length},
    {"in", 0.0254, Q::Length},
    {"ft", 0.3048, Q::Length},
    {"yd", 0.9144, Q::Length},
    {"ang", 1e-10, Q::Length},
    {"ell", 1.143, Q::Length},
    {"ly", 9460730472580800.0, Q::Length},
    {"parsec", 3.085677581491367e+16, Q::Length},
    {"ftm", 1.8288, Q::Length},
    {"pica", 0.004233333333333333, Q::Length},
    {"Pica", 0.00035277777777777776, Q::Length},
    // The pica point is another name for the point of 1/72 inch.
    {"Picapt", 0.00035277777777777776, Q::Length},
    {"survey_mi", 1609.3472186944373, Q::Length},
    {"g", 1.0, Q::Mass, Temp::None, kPrefixed},
    {"kg", 1000.0, Q::Mass},
    {"sg", 14593.90293720636, Q::Mass},
    {"lbm", 453.59237, Q::Mass},
    {"u", 1.6605390666e-24, Q::Mass},
    {"ozm", 28.349523125, Q::Mass},
    {"grain", 0.06479891, Q::Mass},
    {"cwt", 45359.237, Q::Mass},
    {"shweight", 45359.237, Q::Mass},
    {"uk_cwt", 50802.34544, Q::Mass},
    {"lcwt", 50802.34544, Q::Mass},
    {"hweight", 50802.34544, Q::Mass},
    {"stone", 6350.29318, Q::Mass},
    {"st", 6350.29318, Q::Mass},
    {"ton", 907184.74, Q::Mass},
    {"uk_ton", 1016046.9088, Q::Mass},
    {"LTON", 1016046.9088, Q::Mass},
    {"brton", 1016046.9088, Q::Mass},
    {"t", 1000000.0, Q::Mass},
    {"tsp", 4.92892159375, Q::Volume},
    {"Tsp", 14.78676478125, Q::Volume},
    {"tbs", 14.78676478125, Q::Volume},
    {"oz", 29.5735295625, Q::Volume},
    {"cup", 236.5882365, Q::Volume},
    {"pt", 473.176473, Q::Volume},
    {"qt", 946.352946, Q::Volume},
    {"gal", 3785.411784, Q::Volume},
    {"l", 1000.0, Q::Volume, Temp::None, kPrefixed},
    {"lt", 1000.0, Q::Volume, Temp::None, kPrefixed},
    {"barrel", 158987.294928, Q::Volume},
    {"bbl", 158987.294928, Q::Volume},
    {"bu", 35239.07016688, Q::Volume},
    {"uk_pt", 568.26125, Q::Volume},
    {"uk_qt", 1136.5225, Q::Volume},
    {"uk_gal", 4546.09, Q::Volume},
    {"uk_bu", 36368.72, Q::Volume},
    {"m2", 1.0, Q::Area},
    {"in2", 0.00064516, Q::Area},
    {"ft2", 0.09290304, Q::Area},
    {"yd2", 0.83612736, Q::Area},
    {"mi2", 2589988.110336, Q::Area},
    {"Nmi2", 3429904.0, Q::Area},
    {"acre", 4046.8564224, Q::Area},
    {"uk_acre", 4046.8564224, Q::Area},
    {"ar", 100.0, Q::Area},
    {"ha", 10000.0, Q::Area},
    {"sec", 1.0, Q::Time, Temp::None, kPrefixed},
    {"mn", 60.0, Q::Time},
    {"hr", 3600.0, Q::Time},
    {"day", 86400.0, Q::Time},
    {"yr", 31557600.0, Q::Time},
    {"Pa", 1.0, Q::Pressure, Temp::None, kPrefixed},
    {"atm", 101325.0, Q::Pressure},
    {"mmHg", 133.3223684210513, Q::Pressure},
    {"psi", 6894.757293168361, Q::Pressure},
    {"Torr", 133.32236842105263, Q::Pressure},
    {"bar", 100000.0, Q::Pressure},
    {"at", 98066.5, Q::Pressure},
    {"J", 1.0, Q::Energy, Temp::None, kPrefixed},
    {"e", 1e-07, Q::Energy},
    {"c", 4.184, Q::Energy},
    {"cal", 4.1868, Q::Energy},
    {"eV", 1.602176634e-19, Q::Energy},
    {"ev", 1.602176634e-19, Q::Energy},
    {"HPh", 2684519.5377, Q::Energy},
    // The horsepower-hour under its other name.
    {"hh", 2684519.5377, Q::Energy},
    {"Wh", 3600.0, Q::Energy},
    {"flb", 1.3558179483314003, Q::Energy},
    {"BTU", 1055.05585262, Q::Energy},
    {"btu", 1055.05585262, Q::Energy},
    {"W", 1.0, Q::Power, Temp::None, kPrefixed},
    {"HP", 745.6998715822702, Q::Power},
    {"PS", 735.49875, Q::Power},
    {"T", 1.0, Q::Magnetism, Temp::None, kPrefixed},
    {"ga", 0.0001, Q::Magnetism, Temp::None, kPrefixed},
    {"N", 1.0, Q::Force, Temp::None, kPrefixed},
    {"dyn", 1e-05, Q::Force},
    {"dy", 1e-05, Q::Force},
    {"lbf", 4.4482216152605, Q::Force},
    {"kgf", 9.80665, Q::Force},
    {"bit", 1.0, Q::Information, Temp::None, kPrefixed},
    {"byte", 8.0, Q::Information, Temp::None, kPrefixed},
    {"C", 1.0, Q::Temperature, Temp::C},
    {"F", 1.0, Q::Temperature, Temp::F},
    {"K", 1.0, Q::Temperature, Temp::K},
};

// In search order: the binary prefixes first, "da" before "d", and micro as
// "u" and as the Greek small letter mu (the micro sign U+00B5 is none).
constexpr UnitPrefix kPrefixes[] = {
    {"ki", 1024.0},
    {"Mi", 1048576.0},
    {"Gi", 1073741824.0},
    {"Ti", 1099511627776.0},
    {"Pi", 1125899906842624.0},
    {"Ei", 1152921504606846976.0},
    {"da", 10.0},
    {"Y", 1e+24},
    {"Z", 1e+21},
    {"E", 1e+18},
    {"P", 1e+15},
    {"T", 1e+12},
    {"G", 1e+09},
    {"M", 1e+06},
    {"k", 1e+03},
    {"h", 1e+02},
    {"d", 1e-01},
    {"c", 1e-02},
    {"m", 1e-03},
    {"u", 1e-06},
    {"\xCE\xBC", 1e-06},
    {"n", 1e-09},
    {"p", 1e-12},
    {"f", 1e-15},
    {"a", 1e-18},
    {"z", 1e-21},
    {"y", 1e-24},
};

struct FoundUnit {
  const ConvertUnit* unit;
  double multiplier;
};

double temperature_convert(double t, Temp from, Temp to) {
  if (from == to) return t;
  switch (from) {
    case Temp::C: return to == Temp::F ? t * 9 / 5 + 32 : t + 273.15;
    case Temp::F: return to == Temp::C ? (t - 32) * 5 / 9 : (t - 32) * 5 / 9 + 273.15;
    default: return to == Temp::C ? t - 273.15 : (t - 273.15) * 9 / 5 + 32;
  }
}

// An exact unit first; otherwise each prefix in order with the rest of the
// text naming a unit that takes prefixes. Texts compare as bytes, so
// malformed UTF-8 simply names no unit.
std::optional<FoundUnit> convert_unit_lookup(std::string_view text) {
  for (const ConvertUnit& u : kUnits)
    if (u.text == text) return FoundUnit{&u, 1.0};
  for (const UnitPrefix& p : kPrefixes) {
    if (!text.starts_with(p.text)) continue;
    const std::string_view rest = text.substr(p.text.size());
    for (const ConvertUnit& u : kUnits)
      if (u.prefixes && u.text == rest) return FoundUnit{&u, p.multiplier};
  }
  return std::nullopt;
}

}  // namespace

CalcResult convert(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto number = number_arg(ctx, args[0]);
  if (!number) return number.error();
  auto from_text = text_arg(ctx, args[1]);
  if (!from_text) return from_text.error();
  auto to_text = text_arg(ctx, args[2]);
  if (!to_text) return to_text.error();
  const auto from = convert_unit_lookup(unicode::trim_white_space(*from_text));
  if (!from) return ErrorCode::NA;
  const auto to = convert_unit_lookup(unicode::trim_white_space(*to_text));
  if (!to) return ErrorCode::NA;
  if (from->unit->quantity != to->unit->quantity) return ErrorCode::NA;
  if (from->unit->quantity == Quantity::Temperature)
    return finite_number(temperature_convert(*number, from->unit->temp, to->unit->temp));
  return finite_number(((*number * from->multiplier) * from->unit->factor) / (to->multiplier * to->unit->factor));
}

}  // namespace movir::calc::eng
