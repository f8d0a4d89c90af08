// The library's errors as Python exceptions:
//   trelmovane::Error and its kinds          trelmovane.Error and its kinds
//                                            (DatabaseError carries code and file)
//   the fatal conditions, which the module   DatabaseMissingError: FileNotFoundError,
//   has raised instead of ending the         DatabaseExistsError: FileExistsError,
//   interpreter                              both naming the database file;
//                                            KeyPairMissingError: NotFoundError
//   std::filesystem::filesystem_error        OSError with errno, strerror and the
//                                            path(s), so FileNotFoundError etc.
//   std::system_error                        OSError with errno
//   std::invalid_argument                    ValueError (pybind11's own mapping)
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <trelmovane/errors.hpp>

#include "common.hpp"
#include "module.hpp"

namespace trelmovane::python {
namespace {

struct ErrorTypes {
  py::object error, database, crypto, compression, format, not_found, network;
};

// Kept for the life of the process, as the record types are.
ErrorTypes* error_types = nullptr;

py::object make_error_type(py::module_& module, const char* name, const py::object& base,
                           const char* doc) {
  py::object type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      (std::string("trelmovane.") + name).c_str(), doc, base.ptr(), nullptr));
  if (!type) throw py::error_already_set();
  module.attr(name) = type;
  return type;
}

// Messages quote what the caller gave and what is stored (an SQL text, a
// name), which need not be UTF-8: such bytes read as \xff, so that the error
// raised is the library's and not a UnicodeDecodeError.
py::str message_text(std::string_view message) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
}

// A path as os.fsdecode() gives it: bytes that are not UTF-8 become lone
// surrogates, which os.fsencode() turns back into the same bytes.
py::str path_text(const std::string& path) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "surrogateescape"));
}

// An OSError (the subclass that Python picks for the errno) from its parts.
void raise_os_error(int error, std::string_view message, const std::string* path,
                    const std::string* path2 = nullptr) {
  const py::str text = message_text(message);
  py::tuple args = path == nullptr    ? py::make_tuple(error, text)
                   : path2 == nullptr ? py::make_tuple(error, text, path_text(*path))
                                      : py::make_tuple(error, text, path_text(*path), py::none(),
                                                       path_text(*path2));
  PyErr_SetObject(PyExc_OSError, args.ptr());
}

int errno_of(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return code.value();
  }
  return EIO;
}

void raise(const py::object& type, const std::exception& error) {
  PyErr_SetObject(type.ptr(), message_text(error.what()).ptr());
}

void translate(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const DatabaseMissingError& error) {
    raise_os_error(ENOENT, error.what(), &error.file());
  } catch (const DatabaseExistsError& error) {
    raise_os_error(EEXIST, error.what(), &error.file());
  } catch (const KeyPairMissingError& error) {
    raise(error_types->not_found, error);
  } catch (const DatabaseError& error) {
    py::object instance = error_types->database(message_text(error.what()));
    instance.attr("code") = error.code();
    instance.attr("file") = path_text(error.file());
    PyErr_SetObject(error_types->database.ptr(), instance.ptr());
  } catch (const CryptoError& error) {
    raise(error_types->crypto, error);
  } catch (const CompressionError& error) {
    raise(error_types->compression, error);
  } catch (const FormatError& error) {
    raise(error_types->format, error);
  } catch (const NotFoundError& error) {
    raise(error_types->not_found, error);
  } catch (const NetworkError& error) {
    raise(error_types->network, error);
  } catch (const Error& error) {
    raise(error_types->error, error);
  } catch (const std::filesystem::filesystem_error& error) {
    const std::string path = error.path1().string();
    const std::string path2 = error.path2().string();
    raise_os_error(errno_of(error.code()), error.what(), path.empty() ? nullptr : &path,
                   path2.empty() ? nullptr : &path2);
  } catch (const std::system_error& error) {
    raise_os_error(errno_of(error.code()), error.what(), nullptr);
  }
}

}  // namespace

void bind_errors(py::module_& module) {
  py::object exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
  error_types = new ErrorTypes();
  error_types->error = make_error_type(
      module, "Error", exception, "The root of the library's errors; str() is the whole message.");
  const py::object& root = error_types->error;
  error_types->database = make_error_type(
      module, "DatabaseError", root,
      "SQLite reported an error. Attributes: code (SQLite's extended result code) and file (the "
      "database file the statement ran on).");
  error_types->crypto =
      make_error_type(module, "CryptoError", root,
                      "OpenSSL refused an operation; the message holds OpenSSL's own error queue.");
  error_types->compression = make_error_type(
      module, "CompressionError", root,
      "zlib refused an operation for a reason that lies not in the data (a malformed gzip stream "
      "is a FormatError).");
  error_types->format = make_error_type(
      module, "FormatError", root,
      "Input that is not in the expected format (hex text, gzip streams, numbers stored as text, "
      "a key file that holds no text, a network answer that is not text).");
  error_types->not_found = make_error_type(
      module, "NotFoundError", root,
      "Something the operation needs is not stored: a setting or the identity key pair of this "
      "node, or a part of a record. The message names what is missing.");
  error_types->network = make_error_type(
      module, "NetworkError", root,
      "A server that the library asked something could not be reached or kept silent. Failures "
      "of the connection itself are OSError.");
  py::register_exception_translator(&translate);
}

}  // namespace trelmovane::python
