// Colours, fills, borders, alignment, protection, fonts and whole cell
// formats as Python dictionaries.
#include <cstdio>
#include <unordered_map>

#include "turbo/python/sheet_dicts.h"

namespace movir::turbo::py {

// Which keys exist depends on the kind: argb for rgb, indexed for indexed, theme and tint for
// theme, and kind alone for none and auto. Readers must therefore test kind first. Indexed and
// theme numbers are passed on unresolved, since no palette or theme is at hand here.
Ref color_to_dict(const Color& c) {
  Ref d = new_dict();
  if (!d) return {};
  switch (c.kind) {
    case ColorKind::None:
      if (!set(d, K::kind, "none")) return {};
      break;
    case ColorKind::Auto:
      if (!set(d, K::kind, "auto")) return {};
      break;
    case ColorKind::Rgb: {
      char hex[9];
      // Eight digits and the terminator fill the nine bytes. The zero padding keeps the leading
      // alpha digits when they are small: 0x00FF8000 gives 00FF8000, not FF8000. The view of
      // length 8 below leaves out the terminator.
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(c.value));
      if (!set(d, K::kind, "rgb") || !set(d, K::argb, std::string_view(hex, 8))) return {};
      break;
    }
    case ColorKind::Indexed:
      if (!set(d, K::kind, "indexed") || !set(d, K::indexed, c.value)) return {};
      break;
    case ColorKind::Theme:
      if (!set(d, K::kind, "theme") || !set(d, K::theme, c.value) || !set(d, K::tint, c.tint)) return {};
      break;
  }
  return d;
}

Ref fill_to_dict(const Fill& f) {
  Ref d = new_dict();
  if (!d || !set(d, K::pattern, f.pattern) || !put(d, K::fg, color_to_dict(f.fg)) ||
      !put(d, K::bg, color_to_dict(f.bg)))
    return {};
  return d;
}

Ref border_side_to_dict(const BorderSide& s) {
  Ref d = new_dict();
  if (!d) return {};
  // A side without a line style draws nothing, so its colour is not reported.
  if (!s.style) {
    // Both keys stay, as None, so a side has the same shape with or without a line.
    if (!put(d, K::style, bind::none()) || !put(d, K::color, bind::none())) return {};
    return d;
  }
  if (!set(d, K::style, *s.style) || !put(d, K::color, color_to_dict(s.color))) return {};
  return d;
}

Ref border_to_dict(const Border& b) {
  Ref d = new_dict();
  // One diagonal side serves both directions; the diagonal_up and diagonal_down flags say which
  // are drawn.
  if (!d || !put(d, K::left, border_side_to_dict(b.left)) || !put(d, K::right, border_side_to_dict(b.right)) ||
      !put(d, K::top, border_side_to_dict(b.top)) || !put(d, K::bottom, border_side_to_dict(b.bottom)) ||
      !put(d, K::diagonal, border_side_to_dict(b.diagonal)) || !set(d, K::diagonal_up, b.diagonal_up) ||
      !set(d, K::diagonal_down, b.diagonal_down) || !set(d, K::outline, b.outline))
    return {};
  return d;
}

Ref alignment_to_dict(const Alignment& a) {
  Ref d = new_dict();
  if (!d || !set(d, K::horizontal, a.horizontal) || !set(d, K::vertical, a.vertical) ||
      !set(d, K::text_rotation, a.text_rotation) || !set(d, K::wrap_text, a.wrap_text) ||
      !set(d, K::shrink_to_fit, a.shrink_to_fit) || !set(d, K::indent, a.indent) ||
      !set(d, K::relative_indent, a.relative_indent) || !set(d, K::justify_last_line, a.justify_last_line) ||
      !set(d, K::reading_order, a.reading_order))
    return {};
  return d;
}

Ref cell_protection_to_dict(bool locked, bool hidden) {
  Ref d = new_dict();
  if (!d || !set(d, K::locked, locked) || !set(d, K::hidden, hidden)) return {};
  return d;
}

Ref font_to_dict(const Font& f) {
  Ref d = new_dict();
  // A font without an underline reports the text "none", not Python's None, whereas
  // dxf_font_to_dict passes its underline on as stored. Both branches are made string_view so that
  // the conditional has one type.
  if (!d || !set(d, K::name, f.name) || !set(d, K::size, f.size) || !set(d, K::bold, f.bold) ||
      !set(d, K::italic, f.italic) ||
      !set(d, K::underline, f.underline ? std::string_view(*f.underline) : std::string_view("none")) ||
      !put(d, K::color, color_to_dict(f.color)))
    return {};
  return d;
}

namespace {

// One style_table() entry from its parts, each already made.
Ref style_entry(Ref number_format, bool is_date, Ref font, Ref fill, std::uint16_t border_id, Ref border,
                const Alignment& alignment, const CellProtection& protection, Ref name) {
  Ref d = new_dict();
  // Only alignment and protection are converted here, anew for each entry; the other parts come in
  // ready so that a caller can reuse them.
  if (!d || !put(d, K::number_format, std::move(number_format)) || !set(d, K::is_date, is_date) ||
      !put(d, K::font, std::move(font)) || !put(d, K::fill, std::move(fill)) || !set(d, K::border_id, border_id) ||
      !put(d, K::border, std::move(border)) || !put(d, K::alignment, alignment_to_dict(alignment)) ||
      !put(d, K::protection, cell_protection_to_dict(protection.locked, protection.hidden)) ||
      !put(d, K::name, std::move(name)))
    return {};
  return d;
}

// Python objects made once per native part and handed out again: a str as
// it is (it cannot change), a dictionary as a fresh copy sharing its texts.
class PartCache {
 public:
  template <class Make>
  Ref text(const void* key, Make&& make) {
    if (auto at = made_.find(key); at != made_.end()) return at->second;
    return keep(key, make());
  }
  template <class Make>
  Ref dict(const void* key, Make&& make) {
    // The first caller gets the very dictionary that is kept, and later ones get copies of it. It
    // must therefore stay unchanged until the last copy is taken.
    if (auto at = made_.find(key); at != made_.end()) return copy_dicts(at->second.get());
    return keep(key, make());
  }

 private:
  Ref keep(const void* key, Ref made) {
    // A failed make is not stored, so no later lookup can take a null for a finished object.
    if (made) made_.emplace(key, made);
    return made;
  }
  // The keys are addresses, so the native parts must stay alive and in place while the cache is
  // used. Keep one cache for each kind of dictionary: an object and its first member can have the
  // same address.
  std::unordered_map<const void*, Ref> made_;
};

}  // namespace

Ref resolved_style_to_dict(const ResolvedStyle& s) {
  return style_entry(val(s.number_format), s.is_date, font_to_dict(s.font), fill_to_dict(s.fill), s.border_id,
                     border_to_dict(s.border), s.alignment, s.protection, val(s.name));
}

Ref style_table_to_list(const StyleSheet& sheet) {
  // Many cell formats name one font, fill, border, number format or named
  // style: each is converted once, so a long text among them is not copied
  // for every format.
  const NamedStyleIndex names = named_style_index(sheet);
  PartCache fonts, fills, borders, texts;
  // The slots of a new list start out null, so the list must not be handed out before the loop has
  // filled them all. Position i holds cell format i, which lets a format's number serve as the
  // index.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(sheet.cell_xfs.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < sheet.cell_xfs.size(); ++i) {
    const StyleParts p = style_parts(sheet, static_cast<std::uint32_t>(i), names);
    Ref code = texts.text(p.number_format.identity(), [&] { return val(p.number_format.view()); });
    // With 1,000 formats using three font records in all, font_to_dict runs three times and the
    // other 997 entries get copies.
    Ref font = fonts.dict(p.font, [&] { return font_to_dict(*p.font); });
    Ref fill = fills.dict(p.fill, [&] { return fill_to_dict(*p.fill); });
    Ref border = borders.dict(p.border, [&] { return border_to_dict(*p.border); });
    Ref name = p.named ? texts.text(&p.named->name, [&] { return val(p.named->name); }) : bind::none();
    if (!code || !font || !fill || !border || !name) return {};
    Ref entry = style_entry(std::move(code), p.is_date, std::move(font), std::move(fill), p.xf->border_id,
                            std::move(border), p.xf->alignment, p.xf->protection, std::move(name));
    if (!entry) return {};
    // PyList_SET_ITEM takes over the reference and does not drop an item already there, so
    // release() gives up ownership and each slot is filled just once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), entry.release());
  }
  return list;
}

Ref named_styles_to_list(const StyleSheet& sheet) {
  return list_of(sheet.cell_styles, [](const CellStyle& s) {
    Ref d = new_dict();
    if (!d || !set(d, K::name, s.name) || !set(d, K::xf_id, s.xf_id) || !set(d, K::builtin_id, s.builtin_id) ||
        !set(d, K::hidden, s.hidden))
      return Ref();
    return d;
  });
}

namespace {

Ref dxf_font_to_dict(const DxfFont& f) {
  Ref d = new_dict();
  // The keys sz, b, i and u differ from those of font_to_dict, so code that reads one kind of font
  // dictionary cannot read the other unchanged.
  if (!d || !set(d, K::name, f.name) || !set(d, K::sz, f.size) || !set(d, K::b, f.bold) ||
      !set(d, K::i, f.italic) || !set(d, K::u, f.underline) ||
      !put(d, K::color, f.color ? color_to_dict(*f.color) : bind::none()))
    return {};
  return d;
}

// The part converted by `fn`, or None when the format lacks it.
template <class T, class Fn>
Ref part_or_none(const std::optional<T>& part, Fn&& fn) {
  // None means that the format does not set this part; a null from fn still means failure and
  // passes through as it is.
  return part ? fn(*part) : bind::none();
}

}  // namespace

Ref dxf_to_dict(const Dxf& x) {
  Ref d = new_dict();
  if (!d || !put(d, K::font, part_or_none(x.font, dxf_font_to_dict)) ||
      !put(d, K::fill, part_or_none(x.fill, fill_to_dict)) ||
      !put(d, K::border, part_or_none(x.border, border_to_dict)) || !set(d, K::num_fmt, x.num_fmt) ||
      !put(d, K::alignment, part_or_none(x.alignment, alignment_to_dict)) ||
      !put(d, K::protection, part_or_none(x.protection, [](const CellProtection& p) {
             return cell_protection_to_dict(p.locked, p.hidden);
           })))
    return {};
  return d;
}

}  // namespace movir::turbo::py
