/*
 * Offers public address lookup, the size text and gzip to Python. The lookup releases the GIL
 * under the guard that the interpreter's exit waits for, while gzip and gunzip use the unawaited
 * one. The size text and the thread settings keep the GIL.
 */
#include <trelmovane/util/helpers.hpp>

#include "module.hpp"

namespace trelmovane::python {
namespace {

// Any int: as the 64-bit form within its range, else as the C++ library
// gives the text of counts beyond it (through the fractional form).
std::string size_text(const py::int_& bytes) {
  // Outside the 64-bit range this call sets overflow to -1 or 1 and raises nothing, which selects
  // the path through double.
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(bytes.ptr(), &overflow);
  if (overflow == 0) {
    // -1 is also a valid result, so only a pending Python error marks a failure.
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    return helpers::human_readable_file_size(static_cast<std::int64_t>(number));
  }
  // 2**63 is the first positive value to arrive here; 2**63 - 1 still takes the integer path. The
  // conversion rounds to double precision, and an int too large for a double, such as 10**400,
  // raises OverflowError, passed on below.
  const double value = PyLong_AsDouble(bytes.ptr());
  if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return helpers::human_readable_file_size(value);
}

struct Tag;

}  // namespace

void bind_helpers(py::module_& module) {
  Functions<Tag> functions(module);
  namespace m = helpers;
  using py::arg;
  using Release = py::call_guard<GilReleased>;
  // zlib over the caller's bytes: the interpreter's exit need not wait for it.
  using ReleaseForWork = py::call_guard<WorkReleased>;
  constexpr const char* kReleases = "Releases the GIL.";
  functions.def("get_public_ip", &m::get_public_ip,
                doc("helpers::get_public_ip", kReleases).c_str(), Release());
  const std::string size_doc =
      doc("helpers::human_readable_file_size",
          "Takes an int of any size (beyond the 64-bit range through the fractional form) or a "
          "float; raises ValueError for an infinite or NaN float.");
  // py::int_ matches only Python ints, so a float falls through to the next overload.
  functions.def(
      "human_readable_file_size", [](py::int_ bytes) { return size_text(bytes); }, size_doc.c_str(),
      arg("bytes"));
  functions.def(
      "human_readable_file_size", [](double bytes) { return m::human_readable_file_size(bytes); },
      size_doc.c_str(), arg("bytes"));
  functions.def("gzip", &m::gzip, doc("helpers::gzip", kReleases).c_str(), arg("data"),
                ReleaseForWork());
  functions.def("set_gzip_threads", &m::set_gzip_threads, doc("helpers::set_gzip_threads").c_str(),
                arg("threads"));
  functions.constant("kMaxGzipThreads", m::kMaxGzipThreads);
  functions.def("gzip_threads", &m::gzip_threads, doc("helpers::gzip_threads").c_str());
  const std::string gunzip_doc = doc("helpers::gunzip", kReleases);
  // Two overloads instead of a default value: when max_output_size is left out, the limit is left
  // to m::gunzip.
  functions.def(
      "gunzip", [](std::span<const std::uint8_t> data) { return m::gunzip(data); },
      gunzip_doc.c_str(), arg("bytes_obj"), ReleaseForWork());
  functions.def(
      "gunzip",
      [](std::span<const std::uint8_t> data, std::size_t max_output_size) {
        return m::gunzip(data, max_output_size);
      },
      gunzip_doc.c_str(), arg("bytes_obj"), arg("max_output_size"), ReleaseForWork());
}

}  // namespace trelmovane::python
