// Cell formatting records as callers ask for them, and the SpreadsheetML
// fragments they are written as. The style engine interns these records; the
// styles part, the cell writers and the editing path write the fragments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ooxml/xmlwrite.h"

namespace movir::model {

// One colour: an ARGB value, a theme colour with tint, or an indexed colour.
struct ColorSpec {
  enum class Kind : std::uint8_t { Rgb, Theme, Indexed };
  Kind kind = Kind::Rgb;
  std::uint32_t value = 0;  // argb for Rgb, the index for Theme and Indexed
  double tint = 0.0;        // Theme only; 0.0 means no tint

  static ColorSpec rgb(std::uint32_t argb) { return {Kind::Rgb, argb, 0.0}; }
  static ColorSpec theme(std::uint32_t index, double tint = 0.0) { return {Kind::Theme, index, tint}; }
  static ColorSpec indexed(std::uint32_t index) { return {Kind::Indexed, index, 0.0}; }
};

struct FontSpec {
  std::optional<std::string> name;
  std::optional<double> size;
  std::optional<bool> bold, italic;
  std::optional<std::string> underline;
  std::optional<bool> strike;
  std::optional<bool> outline, shadow, condense, extend;
  std::optional<ColorSpec> color;
  std::optional<std::int32_t> family;
  std::optional<std::string> scheme;
  std::optional<std::string> vert_align;
  std::optional<std::int32_t> charset;
};

struct GradientStop {
  ColorSpec color;
  double position = 0.0;
};

// A pattern fill, or a linear or path gradient.
struct FillSpec {
  enum class Kind : std::uint8_t { Pattern, LinearGradient, PathGradient };
  Kind kind = Kind::Pattern;
  std::optional<std::string> pattern_type;  // Pattern
  std::optional<ColorSpec> fg_color, bg_color;
  double degree = 0.0;                                 // LinearGradient
  double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;  // PathGradient
  std::vector<GradientStop> stops;                     // both gradients
};

struct BorderSideSpec {
  std::optional<std::string> style;
  std::optional<ColorSpec> color;
};

struct BorderSpec {
  std::optional<BorderSideSpec> left, right, top, bottom, diagonal;
  bool diagonal_up = false;
  bool diagonal_down = false;
  bool outline = true;
  bool engine_default = false;  // only the engine's border 0; never written
};

struct AlignmentSpec {
  std::optional<std::string> horizontal, vertical;
  std::int32_t text_rotation = 0;
  std::optional<bool> wrap_text, shrink_to_fit;
  std::int32_t indent = 0;
  std::int32_t relative_indent = 0;
  std::optional<bool> justify_last_line;
  std::int32_t reading_order = 0;
};

struct CellProtectionSpec {
  bool locked = true;
  bool hidden = false;
};

// One cell's requested style.
struct StyleSpec {
  std::optional<FontSpec> font;
  std::optional<FillSpec> fill;
  std::optional<BorderSpec> border;
  std::optional<std::string> num_fmt;
  std::optional<AlignmentSpec> alignment;
  std::optional<CellProtectionSpec> protection;
  std::optional<std::string> named_style;
  bool quote_prefix = false;
  bool pivot_button = false;
};

// Run properties of a rich-text run; a run without them takes the cell's font.
struct RunProps {
  std::optional<std::string> font_name;
  std::optional<double> size;
  std::optional<bool> bold, italic;
  std::optional<std::string> underline;
  std::optional<bool> strike;
  std::optional<std::string> vert_align;
  std::optional<ColorSpec> color;
};

struct RichRun {
  std::string text;
  std::optional<RunProps> props;
};

// Canonical bytes of a record: equal exactly when the records are equal field
// by field (absent distinct from every value, floats by their bit patterns).
// The style engine interns by these keys.
void append_key(std::string& key, const ColorSpec& c);
void append_key(std::string& key, const FontSpec& f);
void append_key(std::string& key, const FillSpec& f);
void append_key(std::string& key, const BorderSpec& b);
void append_key(std::string& key, const AlignmentSpec& a);
void append_key(std::string& key, const StyleSpec& s);
template <class T>
std::string record_key(const T& record) {
  std::string key;
  append_key(key, record);
  return key;
}

bool operator==(const ColorSpec& a, const ColorSpec& b);
bool operator==(const FontSpec& a, const FontSpec& b);
bool operator==(const FillSpec& a, const FillSpec& b);
bool operator==(const BorderSpec& a, const BorderSpec& b);
bool operator==(const AlignmentSpec& a, const AlignmentSpec& b);
bool operator==(const StyleSpec& a, const StyleSpec& b);

// Fragment writers: each appends exactly one element.
void write_color_attrs(const ColorSpec& color, std::string_view element, ooxml::XmlBuf& buf);
void write_font_fragment(const FontSpec& font, ooxml::XmlBuf& buf);
void write_fill_fragment(const FillSpec& fill, ooxml::XmlBuf& buf);
void write_border_fragment(const BorderSpec& border, ooxml::XmlBuf& buf);
void write_alignment_fragment(const AlignmentSpec& alignment, ooxml::XmlBuf& buf);
void write_protection_fragment(bool locked, bool hidden, ooxml::XmlBuf& buf);
// The <is> body of an inline rich-text cell.
void write_rich_text(const std::vector<RichRun>& runs, ooxml::XmlBuf& buf);

}  // namespace movir::model
