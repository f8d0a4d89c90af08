"""Writes contracts.cpp: the comment that precedes each declaration in the
library's public headers, by qualified name ("helpers::gzip",
"encryption::CipherHelper::encrypt"), in Python's words, for the docstrings
of the Python module.

Usage: contracts.py OUTPUT HEADER...
"""
import re
import sys

# What the C++ contracts say as Python says it, in this order. A space in a
# pattern matches any run of white space (the comments wrap anywhere).
# The module raises where the C++ library ends the process (status -1, -2,
# -7), printing nothing.
FATAL = {"1": "FileExistsError", "2": "FileNotFoundError", "7": "NotFoundError"}
PYTHON_WORDS = [
    (r'(?:prints "[^"]*" and )?ends the process with status -(\d)',
     lambda m: f"raises {FATAL[m.group(1)]}"),
    (r"Ends the process with status -(\d)", lambda m: f"Raises {FATAL[m.group(1)]}"),
    (r"the process ends with status -(\d)", lambda m: f"{FATAL[m.group(1)]} is raised"),
    (r"\bThrows\b", "Raises"),
    (r"\bthrows\b", "raises"),
    (r"\bthrow\b", "raise"),
    (r"std::invalid_argument", "ValueError"),
    (r"std::filesystem::filesystem_error", "OSError"),
    (r"std::bad_alloc", "MemoryError"),
    (r" \(std::monostate\)", ""),
    (r"\bnullptr\b", "None"),
    (r"\{0x01, 0x02\}", r'b"\\x01\\x02"'),
    # What only a C++ caller meets.
    (r" Every other integer type \(.*?\) gives the same text as the std::int64_t form for"
     r" the same number\.", ""),
    (r" A view of the object's own copy, valid while the object lives unmoved; a caller that"
     r" keeps the key \(to store it beside the data\) copies it\.", ""),
    (r"\b(\w+)\.hpp\b", r"\1"),
    (r"\b([a-z_]+)::(?=[a-z_])", r"\1."),
    # "none" as a value, not as a pronoun ("when none is found"); true and
    # false as values, not as adjectives ("its true size"); Bytes as the type,
    # not as the unit of a size text ("0 Bytes") or a quoted text.
    (r'(?<!")(?<!there\sis\s)(?<!there\sare\s)(?<!settings\s)\bnone\b(?!")'
     r"(?! is found| does\b| exists\b| of\b)", "None"),
    (r"\btrue\b(?! size)", "True"),
    (r"\bfalse\b", "False"),
    (r'(?<!\d\s)(?<!")\bBytes\b(?!")', "bytes"),
]


def in_python_words(text):
    for pattern, replacement in PYTHON_WORDS:
        text = re.sub(pattern.replace(" ", r"\s+"), replacement, text)
    return text


NAMESPACE = re.compile(r"^namespace trelmovane::(\w+) \{")
CLASS = re.compile(r"^(?:class|struct) (\w+)\b[^;]*\{")
DECLARATION = re.compile(r"(?:^|[\s*&>])(~?\w+)\(")
SKIP = {"if", "for", "while", "return", "switch", "static_cast", "sizeof", "operator"}


def contracts(header):
    namespace, scope, comment, found = "", None, [], {}
    # Whether the comment has met its declaration: a comment line after
    # that starts the contract of the next one.
    declared = False
    for raw in open(header, encoding="utf-8"):
        line = raw.strip()
        if match := NAMESPACE.match(line):
            namespace = match.group(1)
        elif line.startswith("//"):
            if declared:
                comment, declared = [], False
            comment.append(line[2:].removeprefix(" "))
            continue
        elif match := CLASS.match(raw.rstrip()):
            scope = match.group(1)
        elif raw.startswith("};"):
            scope = None
        elif comment and (match := DECLARATION.search(line)) and match.group(1) not in SKIP:
            name = "::".join(filter(None, [namespace, scope if raw.startswith(" ") else None,
                                           match.group(1)]))
            text = "\n".join(comment)
            if text not in found.get(name, ""):
                found[name] = (found.get(name, "") + "\n" + text).strip()
            # A contract over several declarations serves each of them.
            declared = True
            continue
        if not line:
            comment, declared = [], False
        elif not line.startswith("//") and not DECLARATION.search(line):
            comment = [] if line.endswith(";") or line.endswith("{") else comment
    return found


def main():
    output, headers = sys.argv[1], sys.argv[2:]
    found = {}
    for header in headers:
        for name, text in contracts(header).items():
            found[name] = (found.get(name, "") + "\n" + text).strip()
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Written by python/contracts.py from the public headers.\n")
        out.write('#include <map>\n#include <string>\n\n#include "common.hpp"\n\n')
        out.write("namespace trelmovane::python {\n\nconst char* contract(const char* name) {\n")
        out.write("  static const std::map<std::string, const char*> contracts = {\n")
        for name, text in sorted(found.items()):
            out.write(f'      {{"{name}", R"contract({in_python_words(text)})contract"}},\n')
        out.write("  };\n  const auto found = contracts.find(name);\n")
        out.write('  return found == contracts.end() ? "" : found->second;\n}\n\n')
        out.write("}  // namespace trelmovane::python\n")


main()
