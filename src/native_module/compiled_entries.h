// The calls of quillex._native that read and write compiled vocabularies
// (src/compiled), with the interpreter lock released while they work and
// their failures as Python errors: a refused entry is CompiledEntryError (a
// ValueError: build the tables again), a file that cannot be read or written
// an OSError of its errno (PermissionError, ...), as Python's own file calls
// raise them.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include <pybind11/pybind11.h>

#include "compiled/compiled_tables.h"
#include "compiled/entry_layout.h"

namespace quillex::native_bindings {

// Registers CompiledEntryError and the OSError translation on the module.
void register_compiled_errors(pybind11::module_& module);

// A key as Python gives it: the 32 bytes of a SHA-256 digest.
EntryKey entry_key(pybind11::handle key);

[[noreturn]] void raise_os_error(const std::system_error& error, const std::string& path);

template <class Tables>
std::optional<Tables> open_entry(const std::string& path, EntryKind kind, pybind11::handle key) {
  const EntryKey digest = entry_key(key);
  try {
    pybind11::gil_scoped_release unlocked;
    return open_compiled<Tables>(path, kind, digest);
  } catch (const std::system_error& error) {
    raise_os_error(error, path);
  }
}

template <class Tables>
void write_entry(const Tables& tables, const std::string& path, EntryKind kind, pybind11::handle key) {
  const EntryKey digest = entry_key(key);
  try {
    pybind11::gil_scoped_release unlocked;
    write_compiled(tables, path, kind, digest);
  } catch (const std::system_error& error) {
    raise_os_error(error, path);
  }
}

}  // namespace quillex::native_bindings
