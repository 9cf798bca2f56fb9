/*
 * Gathers the slots a ClassDef fills in and has PyType_FromSpec build the heap type from them. The
 * type keeps pointing at the method and getset tables, so these must outlive it; the slot vector
 * is needed only during the call.
 */
#include "bind/types.h"

#include <vector>

namespace movir::bind {

PyTypeObject* make_type(const ClassDef& def, Py_ssize_t basic_size, destructor dealloc) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  if (def.doc) slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  if (def.methods) slots.push_back({Py_tp_methods, def.methods});
  if (def.getset) slots.push_back({Py_tp_getset, def.getset});
  if (def.constructor) slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.constructor)});
  for (PyType_Slot* s = def.extra_slots; s && s->slot; ++s) slots.push_back(*s);
  // The zero slot ends the list for PyType_FromSpec and so comes last.
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;  // no BASETYPE: cannot be subclassed
  if (!def.constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{def.name, static_cast<int>(basic_size), 0, flags, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace movir::bind
