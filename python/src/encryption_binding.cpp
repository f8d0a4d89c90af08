/*
 * Gives Python a cipher object whose data calls write their result straight into Python-owned
 * memory. encrypt and decrypt share one path, where transformed allocates the result and
 * encrypt_into fills it; the buffer variant takes the same path into memory that the caller
 * supplies. Both get their pointers and sizes while they hold the GIL and give it up just for the
 * cipher work.
 */
#include <trelmovane/crypto/encryption.hpp>

#include "module.hpp"

namespace trelmovane::python {

namespace {

constexpr const char* kReleasesGil = "Releases the GIL.";

// encrypt and decrypt (one operation) straight into a new bytes object, which
// is filled before Python sees it: the result is written once, with no copy
// from a C++ vector.
py::bytes transformed(const encryption::CipherHelper& self, std::span<const std::uint8_t> input) {
  // A null source makes CPython allocate the object with uninitialized contents, so encrypt_into
  // has to write every byte before the object is returned.
  PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(input.size()));
  if (raw == nullptr) throw py::error_already_set();
  // Takes over the single reference, so the object is released if encrypt_into throws.
  py::bytes result = py::reinterpret_steal<py::bytes>(raw);
  const std::span<std::uint8_t> output(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(raw)),
                                       input.size());
  without_gil([&] { self.encrypt_into(input, output); });
  return result;
}

// encrypt_into for a writable, contiguous buffer of bytes (a bytearray, a
// writable memoryview), as long as the input.
void transform_into(const encryption::CipherHelper& self, std::span<const std::uint8_t> input,
                    const py::buffer& output) {
  // Raises for a read-only object. The view lives until the function returns, and a bytearray
  // refuses to change size while its buffer is exported, so the pointer stays valid while the GIL
  // is released.
  const py::buffer_info view = output.request(/*writable=*/true);
  // ndim is tested first because strides[0] exists only with at least one dimension.
  // memoryview(b)[::2] has stride 2 and is refused, as is an array of 4-byte items.
  if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1) {
    throw py::value_error("the output must be a contiguous buffer of bytes");
  }
  // view.size counts items, which equals bytes here because itemsize is 1.
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.ptr),
                                      static_cast<std::size_t>(view.size));
  without_gil([&] { self.encrypt_into(input, bytes); });
}

// Needs no definition, since it serves only as a template argument. Being in the unnamed
// namespace, it makes Functions<Tag> a type of this file's own.
struct Tag;

}  // namespace

void bind_encryption(py::module_& module) {
  namespace m = encryption;
  using py::arg;
  using Span = std::span<const std::uint8_t>;
  py::class_<m::CipherHelper>(module, "CipherHelper",
                              doc("encryption::CipherHelper",
                                  "One object may serve several Python threads at once; encrypt "
                                  "and decrypt release the GIL.")
                                  .c_str())
      .def(py::init([](Span aes_key, trelmovane::Bytes raw_iv) {
             // raw_iv arrives as an owned value and can be moved on, while aes_key is only a view
             // of its bytes.
             return without_gil([&] { return m::CipherHelper(aes_key, std::move(raw_iv)); });
           }),
           doc("encryption::CipherHelper::CipherHelper").c_str(), arg("aes_key") = py::bytes(),
           arg("raw_iv") = py::bytes())
      .def(
          "aes_key",
          [](const m::CipherHelper& self) {
            const Span key = self.aes_key();
            return py::bytes(reinterpret_cast<const char*>(key.data()), key.size());
          },
          doc("encryption::CipherHelper::aes_key", "Returns a copy of the key.").c_str())
      .def("raw_iv", &m::CipherHelper::raw_iv, doc("encryption::CipherHelper::raw_iv").c_str())
      .def(
          "_aes_iv",
          [](const m::CipherHelper& self) {
            const m::Uint128& value = self._aes_iv();
            const py::int_ high(value.high);
            const py::int_ low(value.low);
            // Computes (high << 64) | low with Python's unbounded ints: high 1 and low 5 give
            // 18446744073709551621. Both number calls return new references, hence the steals.
            return py::reinterpret_steal<py::int_>(PyNumber_Or(
                py::reinterpret_steal<py::object>(PyNumber_Lshift(high.ptr(), py::int_(64).ptr()))
                    .ptr(),
                low.ptr()));
          },
          doc("encryption::CipherHelper::_aes_iv", "Returned as an int.").c_str())
      .def("encrypt", &transformed, doc("encryption::CipherHelper::encrypt", kReleasesGil).c_str(),
           arg("plaintext"))
      .def("decrypt", &transformed, doc("encryption::CipherHelper::decrypt", kReleasesGil).c_str(),
           arg("encrypted_message"))
      .def("encrypt_into", &transform_into,
           doc("encryption::CipherHelper::encrypt_into",
               "`output` is a writable buffer (a bytearray, a writable memoryview); releases the "
               "GIL.")
               .c_str(),
           arg("input"), arg("output"));
  Functions<Tag>(module).share("CipherHelper");
}

}  // namespace trelmovane::python
