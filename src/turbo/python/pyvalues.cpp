/*
 * Fills Python dictionaries through one table of interned key strings indexed by K. put asks key
 * for the name, and a table that could not be built comes back as a null key and so as a false
 * put. The calls need the GIL held.
 */
#include "turbo/python/pyvalues.h"

#include <array>

namespace movir::turbo::py {

namespace {

constexpr std::size_t kKeyCount = static_cast<std::size_t>(K::count_);

constexpr std::array<const char*, kKeyCount> kKeyTexts = {
#define MOVIR_KEY_TEXT(id, text) text,
    MOVIR_SHEET_KEYS(MOVIR_KEY_TEXT)
#undef MOVIR_KEY_TEXT
};

using KeyTable = std::array<PyObject*, kKeyCount>;

bind::OnceCell<KeyTable> g_keys;

// The key strings, interned once; the table keeps them alive for the process.
const KeyTable* key_table() {
  return g_keys.get_or_init([](KeyTable& out) {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      PyObject* s = PyUnicode_InternFromString(kKeyTexts[i]);
      if (!s) {
        // Releases the strings made so far; if index 2 fails, 0 and 1 are dropped.
        for (std::size_t j = 0; j < i; ++j) Py_CLEAR(out[j]);
        return false;
      }
      out[i] = s;
    }
    return true;
  });
}

}  // namespace

PyObject* key(K k) {
  const KeyTable* t = key_table();
  return t ? (*t)[static_cast<std::size_t>(k)] : nullptr;
}

bool put(const Ref& dict, K k, Ref v) {
  if (!v) return false;
  PyObject* name = key(k);
  return name && PyDict_SetItem(dict.get(), name, v.get()) == 0;
}

Ref copy_dicts(PyObject* obj) {
  // Only values of exact dictionaries are descended into; anything else, lists included, is
  // returned as the same object.
  if (!PyDict_CheckExact(obj)) return Ref::borrow(obj);
  Ref out = new_dict();
  if (!out) return {};
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(obj, &pos, &k, &v)) {
    Ref c = copy_dicts(v);
    if (!c || PyDict_SetItem(out.get(), k, c.get()) != 0) return {};
  }
  return out;
}

}  // namespace movir::turbo::py
